// The notice pop-up: a borderless, rounded, opaque black box with one line of
// white text, shown modally; it closes itself after a number of seconds, or at
// the next one-second tick once its caller raises m_bCloseNow. Enter and Esc
// do not close it.
//
//   CDlgFlash dlg(LoadString(165), 2, nullptr);
//   dlg.DoModal();
#pragma once

#include "platform/ui/dialog.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>

class CDlgFlash : public platform::ui::CDialog {
    Q_OBJECT

public:
    enum { IDD = 32139, IDC_STATIC_TIP = 1090, kTimerId = 100 };
    static constexpr int kCornerEllipse = 16;

    CDlgFlash(const QString& lpTipText, unsigned nTimeWait_sec, QWidget* pParent = nullptr);
    ~CDlgFlash() override;

    // Raised by a caller that waits for an event (from its own timer, which
    // keeps running during the pop-up's modal loop); read at each tick.
    std::atomic<uint8_t> m_bCloseNow{0};

    int SecondsLeft() const { return m_nSecLeft; }

protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    bool PreTranslateMessage(QObject* target, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    int m_nTimerId = 0;
    int m_nSecLeft;
    QString m_strTip;
    QRect m_rcClient;
    QColor m_crText{255, 255, 255};
    QColor m_crBkgnd{0, 0, 0};
};
