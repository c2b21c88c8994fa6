// CDialogPanTilt: the pan/tilt overlay, a round arrow (dialog 2025) shaped
// by its bitmap, shown by the view near an edge of the video wall. Pressing
// it posts its arrow's command (32786..32789) to its target, the view;
// releasing it posts the stop (32790) - every release after a press, even
// off the arrow, and hiding the overlay mid-press stops too. Esc on it is
// handed to the target's PreTranslateMessage.
//
// It is a frameless child of the view, raised above the tiles' surfaces,
// because a top-level, top-most window cannot be placed on every platform.
// GUI thread only.
#pragma once

#include "liveview/GuiFace.h"
#include "platform/ui/dialog.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class CDialogPanTilt : public platform::ui::CDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 2025;
    static constexpr int kFirstCommand = 32786;  // left-edge arrow
    static constexpr int kStopCommand = 32790;

    CDialogPanTilt(QWidget* pParent, int bModal);
    ~CDialogPanTilt() override;

    // Builds the overlay from dialog 2025 as a child of the parent given to
    // the constructor, whatever the arguments; false when it cannot.
    bool Create(const char* lpszTemplateName = nullptr, QWidget* pParentWnd = nullptr);

    // Makes pTarget the target and nPT the command, gives the face the
    // arrow of that command (none for another value) and moves the overlay
    // next to that edge of the target. Does not show it.
    void SetGUI(platform::ui::CWnd* pTarget, int nPT);

    // Where the overlay of size c sits for command nPT by target rectangle T
    // (the target's edges, a twentieth of its size inside them).
    static QPoint PlaceFor(int nPT, const QRect& T, const QSize& c);
    // The arrow bitmap of a command (1623..1626), 0 for another value.
    static unsigned BitmapIdFor(int nPT);

    platform::ui::CWnd* Target() const { return pTarget; }
    int Command() const { return nPT; }
    const CGuiFace& Face() const { return m_objFace; }

    bool OnInitDialog() override;
    // Enter and Esc never end the overlay.
    void OnOK() override {}
    void OnCancel() override {}
    bool PreTranslateMessage(QObject* target, QEvent* event) override;

    int bModal = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PostToTarget(int id);

    QPointer<QWidget> m_pParent;
    platform::ui::CWnd* pTarget = nullptr;
    QPointer<QWidget> m_pTargetWidget;  // so a target gone is never posted to
    int nPT = kFirstCommand;
    CGuiFace m_objFace;
    bool m_bPressed = false;
};
