// Window behaviour the program's windows share, as a mix-in for a QWidget:
// message maps (window messages and control commands bound to handlers named
// as the program names them), per-id window timers with an OnTimer hook,
// posted and sent messages, and a PreTranslateMessage hook.
//
//   class CCtrlPanel1 : public platform::ui::CDialog {
//     CCtrlPanel1() : CDialog(104) {
//       BindCommand(1515, &CCtrlPanel1::OnBnClickedBtnSnapShot);
//       BindMessage(WM_USER + 1, &CCtrlPanel1::OnFillDevInfo);
//     }
//   };
//
// Everything runs on the GUI thread, except PostMessage, which any thread may
// call for a window that outlives the call (the message is then delivered on
// the GUI thread; one posted to a window destroyed meanwhile is dropped).
#pragma once

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QEvent;
class QTimer;

namespace platform::ui {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_USER = 0x0400;

constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) { return (lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16); }
constexpr unsigned LOWORD(WPARAM w) { return static_cast<unsigned>(w & 0xFFFFu); }
constexpr unsigned HIWORD(WPARAM w) { return static_cast<unsigned>((w >> 16) & 0xFFFFu); }

// Command ids of the standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Notification codes a control reports with its id. Commands (menu items,
// posted WM_COMMAND) arrive as BN_CLICKED (code 0).
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int EN_CHANGE = 0x0300;
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int LVN_ITEMCHANGED = -101;
constexpr int TCN_SELCHANGE = -551;
constexpr int TRBN_THUMBPOSCHANGING = -1501;
constexpr int NM_RELEASEDCAPTURE = -16;
constexpr int NM_RCLICK = -5;
constexpr int NM_SETFOCUS = -7;
constexpr int NM_KILLFOCUS = -8;
constexpr int DTN_DATETIMECHANGE = -759;

// Codes of routed commands: a command, and the request to bring the state of
// the control or menu item with that id up to date (cmd_ui.h).
constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;

class CCmdUI;

// SetWindowPos: where in the z-order, and which parts of the call apply.
enum class InsertAfter { kTop, kBottom, kTopMost, kNoTopMost };
constexpr InsertAfter HWND_TOP = InsertAfter::kTop;
constexpr InsertAfter HWND_BOTTOM = InsertAfter::kBottom;
constexpr InsertAfter HWND_TOPMOST = InsertAfter::kTopMost;
constexpr InsertAfter HWND_NOTOPMOST = InsertAfter::kNoTopMost;
constexpr unsigned SWP_NOSIZE = 0x0001;
constexpr unsigned SWP_NOMOVE = 0x0002;
constexpr unsigned SWP_NOZORDER = 0x0004;
constexpr unsigned SWP_NOACTIVATE = 0x0010;
constexpr unsigned SWP_SHOWWINDOW = 0x0040;
constexpr unsigned SWP_HIDEWINDOW = 0x0080;

// What a notification carries beside its control id and code, or, for an
// update request, the state object its handler sets. Built from an int for
// the notifications that carry only an item.
struct NotifyInfo {
    NotifyInfo(int item_ = -1) : item(item_) {}  // NOLINT: an item converts
    NotifyInfo(int item_, int subItem_) : item(item_), subItem(subItem_) {}
    explicit NotifyInfo(CCmdUI* ui) : cmdUI(ui) {}

    int item = -1;     // list item, grid row, new selection or position; -1 none
    int subItem = -1;  // list column or grid column; -1 none
    QPoint point;      // mouse notifications: where, in screen coordinates
    CCmdUI* cmdUI = nullptr;  // CN_UPDATE_COMMAND_UI only
};

// Something commands are routed to: a window, the document, the
// application. Handlers are bound by (id, code); OnCmdMsg runs the one bound
// and says whether there was one. Overrides that route further (a frame to
// its panel, a panel to its pages) call the base for their own map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the handler bound to (id, code). Commands (buttons, menu items,
    // posted WM_COMMAND) come with code CN_COMMAND; update requests with
    // CN_UPDATE_COMMAND_UI and info.cmdUI set. Returns whether one ran.
    virtual bool OnCmdMsg(int id, int code, const NotifyInfo& info = NotifyInfo());

    // A handler of any form (lambdas, tests).
    void BindCommandFn(int id, int code, std::function<void(int)> fn) {
        commands_[{id, code}] = [fn = std::move(fn)](const NotifyInfo& i) { fn(i.item); };
    }
    void BindNotifyFn(int id, int code, std::function<void(const NotifyInfo&)> fn) {
        commands_[{id, code}] = std::move(fn);
    }
    bool IsCommandBound(int id, int code) const { return commands_.count({id, code}) != 0; }

protected:
    template <class D>
    void BindCommand(int id, void (D::*handler)()) {
        BindNotify(id, BN_CLICKED, handler);
    }
    template <class D>
    void BindNotify(int id, int code, void (D::*handler)()) {
        D* d = static_cast<D*>(this);
        commands_[{id, code}] = [d, handler](const NotifyInfo&) { (d->*handler)(); };
    }
    template <class D>
    void BindNotify(int id, int code, void (D::*handler)(int item)) {
        D* d = static_cast<D*>(this);
        commands_[{id, code}] = [d, handler](const NotifyInfo& i) { (d->*handler)(i.item); };
    }
    // Handlers that need the column or the point too (grid and list clicks).
    template <class D>
    void BindNotify(int id, int code, void (D::*handler)(const NotifyInfo&)) {
        D* d = static_cast<D*>(this);
        commands_[{id, code}] = [d, handler](const NotifyInfo& i) { (d->*handler)(i); };
    }
    // A handler that enables, disables, checks or renames control or menu
    // item `id` when an update request for it comes by.
    template <class D>
    void BindUpdateCommandUI(int id, void (D::*handler)(CCmdUI*)) {
        D* d = static_cast<D*>(this);
        commands_[{id, CN_UPDATE_COMMAND_UI}] = [d, handler](const NotifyInfo& i) {
            if (i.cmdUI) (d->*handler)(i.cmdUI);
        };
    }

private:
    std::map<std::pair<int, int>, std::function<void(const NotifyInfo&)>> commands_;
};

class CWnd : public CCmdTarget {
public:
    explicit CWnd(QWidget* self);
    ~CWnd() override;

    QWidget* Widget() const { return self_; }
    // The CWnd behind a widget, or null for a plain widget.
    static CWnd* FromWidget(QWidget* w);

    // Window timers: (re)starts timer `id` with a period of `ms`; each period
    // runs OnTimer(id) on the GUI thread. Returns id. Timers end with the
    // window (KillAllTimers). Killing a timer from inside its own OnTimer is
    // safe: the timer stops at once and its object goes when the tick
    // returns.
    int SetTimer(int id, unsigned ms);
    bool KillTimer(int id);
    void KillAllTimers();
    bool HasTimer(int id) const;
    virtual void OnTimer(int id);

    // Tests run the window clock faster: every period set afterwards is
    // multiplied by `scale` (1 is real time).
    static void SetTimerScale(double scale);
    static double TimerScale();

    // Messages: posted ones are queued for the GUI thread, sent ones run at
    // once. WM_COMMAND carries MAKEWPARAM(id, code); WM_CLOSE runs OnClose.
    bool PostMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam);

    virtual void OnClose();

    // Sees keyboard and mouse events meant for this window or any child of it
    // before they are delivered: once per event for each CWnd from the
    // receiving widget (the focus widget for keys, the one under the mouse
    // for mouse events) up to its top-level window, innermost first, until
    // one returns true, which swallows the event.
    virtual bool PreTranslateMessage(QObject* target, QEvent* event);

    // Moves, sizes, shows or hides the window and changes its place in the
    // z-order. Top-most and not top-most change the window's stay-on-top
    // state in place: the window is not created anew, keeps its handle,
    // place and visibility. False for a child window asked to be top-most.
    bool SetWindowPos(InsertAfter after, int x, int y, int cx, int cy, unsigned flags);
    bool IsTopMost() const;

    // The window's icon, large or small (one icon serves both here).
    void SetIcon(const QIcon& icon, bool bigIcon);
    QIcon GetIcon(bool bigIcon) const;

protected:
    template <class D>
    void BindMessage(unsigned msg, LRESULT (D::*handler)(WPARAM, LPARAM)) {
        D* d = static_cast<D*>(this);
        messages_[msg] = [d, handler](WPARAM w, LPARAM l) { return (d->*handler)(w, l); };
    }

private:
    QWidget* self_;
    std::map<unsigned, std::function<LRESULT(WPARAM, LPARAM)>> messages_;
    std::map<int, QTimer*> timers_;
};

}  // namespace platform::ui
