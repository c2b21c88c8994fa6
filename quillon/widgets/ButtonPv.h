// The program's image button: an owner-drawn push button that shows one of
// five bitmaps by state (normal, pressed, disabled, hover, focus), shows the
// hover look only while its window is the active one, turns Enter into a click
// of itself, and carries an optional tooltip with its own timings and colours.
//
//   m_pBtnSnapShot = new CButtonPv;
//   m_pBtnSnapShot->AutoLoad(1515, this);              // takes control 1515's place
//   m_pBtnSnapShot->SetStateBitmaps(1529, 1530, 1531, 1532, 1533);
//   m_pBtnSnapShot->SetToolTip(&text, 30000, 1000, -1, &margins, 300, &bk, &fg);
//
// Once attached the button is a child widget of its dialog: delete it before
// the dialog goes (the dialog owning the pointer does so in its destructor).
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/wnd.h"

#include <QMargins>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>
#include <QSize>
#include <QString>

class CButtonPv : public QPushButton, public platform::ui::CWnd {
    Q_OBJECT

public:
    enum State { kNormal = 0, kPressed, kDisabled, kHover, kFocus, kStateCount };
    // Item states and draw actions of a drawing request.
    enum : unsigned { ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_FOCUS = 0x0010 };
    enum : unsigned { ODA_DRAWENTIRE = 0x0001, ODA_SELECT = 0x0002, ODA_FOCUS = 0x0004 };
    static constexpr int kMaxToolTipChars = 1023;

    CButtonPv();
    ~CButtonPv() override;

    int AutoLoad(unsigned nID, QWidget* pParent);
    void SetStateBitmaps(unsigned nNormal, unsigned nPressed, unsigned nDisabled, unsigned nHover, unsigned nFocus);
    int SetToolTip(const QString* strToolString, int nAutoPop, int nInitial, int nReShow, const QMargins* rctMargin,
                   int nMaxWidth, const platform::ui::COLORREF* colorBkgd, const platform::ui::COLORREF* colorText);
    int DeleteToolTip();
    int ResetToolTip();

    // The state a drawing request shows: pressed when selected and not
    // disabled; disabled when disabled and not selected; else hover while
    // hovering; else focus when focused or asked for a focus change; else
    // normal.
    static State ChooseState(unsigned itemState, unsigned action, bool hover);

    bool IsHover() const { return m_bHover != 0; }
    bool HasCapture() const { return m_bCapture; }
    bool IsAttached() const { return m_bAttached != 0; }
    bool IsReady() const { return m_bReady != 0; }
    unsigned ControlId() const { return m_nCtrlId; }
    QSize BitmapSize() const { return m_sizeBitmap; }
    platform::ui::CToolTipCtrl* ToolTip() const { return m_pToolTip; }
    QString ToolTipText() const { return m_strToolTip; }
    // The state the last paint drew (tests and diagnostics).
    State LastDrawnState() const { return m_lastDrawn; }

    bool PreTranslateMessage(QObject* target, QEvent* e) override;

protected:
    virtual void DrawItem(QPainter& p, unsigned itemState, unsigned action);
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void OnMouseMove(bool inside, Qt::MouseButtons buttons);

    struct StateBitmap {
        const QPixmap* bitmap = nullptr;
        QPoint origin;
    };

    platform::ui::CToolTipCtrl* m_pToolTip = nullptr;
    unsigned m_nCtrlId = 0;
    int m_bHover = 0;
    int m_bAttached = 0;
    int m_bReady = 0;
    StateBitmap m_states[kStateCount];
    QSize m_sizeBitmap;
    int m_nAutoPop = -1, m_nInitial = -1, m_nReShow = -1;
    QMargins m_rcMargin;
    int m_nMaxWidth = -1;
    platform::ui::COLORREF m_crBkgd = 0, m_crText = 0;
    QString m_strToolTip;
    QPixmap m_bitmaps[kStateCount];
    bool m_bCapture = false;
    State m_lastDrawn = kNormal;
};
