// A tooltip control with its own timings, margins, width and colours, as the
// program's image buttons use it: the owner relays its mouse events
// (RelayEvent); the tip shows after the initial delay while the mouse rests on
// a tool of the active window, hides after the auto-pop delay, on a button
// press, when the mouse leaves the tool or the window, when the tool is hidden
// or disabled, and when another window takes the focus or a modal window
// blocks the owner's window (no tip shows over a dialog opened from it). A
// tip still waiting for its delay is dropped the same way, so a tool the mouse
// only crosses shows none, and a tip that shows hides every other. Texts are
// plain (no prefix characters, no markup); line breaks ("\n") are kept, and a
// tip is as wide as its longest line up to the maximum width, where longer
// lines wrap.
#pragma once

#include "platform/ui/colour.h"

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QTimer;

namespace platform::ui {

constexpr unsigned TTS_NOPREFIX = 0x02;

class CToolTipCtrl : public QWidget {
    Q_OBJECT

public:
    enum Delay { TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3 };
    // The control's default delays (ms) when a delay is set to -1.
    static constexpr int kDefaultInitial = 500;
    static constexpr int kDefaultAutoPop = 5000;
    static constexpr int kDefaultReshow = 100;

    CToolTipCtrl();
    ~CToolTipCtrl() override;

    // Makes the control a tip window of owner (owned by it); false without an
    // owner or when created already.
    bool Create(QWidget* owner, unsigned style = TTS_NOPREFIX);
    bool IsCreated() const { return owner_ != nullptr; }

    void SetDelayTime(Delay which, int ms);  // -1: the default
    int GetDelayTime(Delay which) const;
    void SetMargin(const QMargins& m);
    QMargins GetMargin() const { return margin_; }
    int SetMaxTipWidth(int width);  // returns the previous one; -1 = none
    int GetMaxTipWidth() const { return maxWidth_; }
    void SetTipBkColor(COLORREF c);
    void SetTipTextColor(COLORREF c);
    COLORREF GetTipBkColor() const { return bk_; }
    COLORREF GetTipTextColor() const { return text_; }
    void Activate(bool active);
    bool IsActive() const { return active_; }

    bool AddTool(QWidget* tool, const QString& text);
    void DelTool(QWidget* tool);
    int GetToolCount() const { return static_cast<int>(tools_.size()); }
    QString GetToolText(QWidget* tool) const;

    // Mouse events of the tools, as their owner sees them.
    void RelayEvent(QObject* target, QEvent* e);
    bool IsTipShown() const { return isVisible(); }
    void Pop();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct Tool {
        QPointer<QWidget> widget;
        QString text;
    };
    const Tool* toolAt(const QPoint& global) const;
    void showTip();
    void layOut(const QString& text);
    // Drops the pending tip and hides the shown one.
    void Cancel();
    bool isToolEvent(QObject* watched) const;
    void applyLook();
    // Watches the owner's window for a modal window that blocks it.
    void watchOwnerWindow();
    bool ownerBlocked() const;
    int delay(Delay which) const;

    QPointer<QWidget> owner_;
    QPointer<QWidget> watched_;  // the owner's window
    std::vector<Tool> tools_;
    QPointer<QWidget> pending_;  // the tool the mouse rests on
    QLabel* label_ = nullptr;
    QTimer* initialTimer_ = nullptr;
    QTimer* popTimer_ = nullptr;
    QPoint lastPos_;
    int initial_ = -1, autoPop_ = -1, reshow_ = -1;
    qint64 lastHidden_ = 0;
    QMargins margin_;
    int maxWidth_ = -1;
    COLORREF bk_ = RGB(255, 255, 225);
    COLORREF text_ = RGB(0, 0, 0);
    bool active_ = true;
};

}  // namespace platform::ui
