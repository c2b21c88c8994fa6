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

class CWnd {
public:
    explicit CWnd(QWidget* self);
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    QWidget* Widget() const { return self_; }
    // The CWnd behind a widget, or null for a plain widget.
    static CWnd* FromWidget(QWidget* w);

    // Window timers: (re)starts timer `id` with a period of `ms`; each period
    // runs OnTimer(id) on the GUI thread. Returns id. Timers end with the
    // window (KillAllTimers).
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

    // Runs the handler bound to (id, code); item is the notification's item
    // (list row, new selection), -1 when none. Returns whether one ran.
    virtual bool OnCmdMsg(int id, int code, int item = -1);
    virtual void OnClose();

    // Sees keyboard and mouse events meant for this window or any child of it
    // before they are delivered, innermost window first; true swallows one.
    virtual bool PreTranslateMessage(QObject* target, QEvent* event);

    // A handler of any form (lambdas, tests).
    void BindCommandFn(int id, int code, std::function<void(int)> fn) { commands_[{id, code}] = std::move(fn); }
    bool IsCommandBound(int id, int code) const { return commands_.count({id, code}) != 0; }

protected:
    template <class D>
    void BindCommand(int id, void (D::*handler)()) {
        BindNotify(id, BN_CLICKED, handler);
    }
    template <class D>
    void BindNotify(int id, int code, void (D::*handler)()) {
        D* d = static_cast<D*>(this);
        commands_[{id, code}] = [d, handler](int) { (d->*handler)(); };
    }
    template <class D>
    void BindNotify(int id, int code, void (D::*handler)(int item)) {
        D* d = static_cast<D*>(this);
        commands_[{id, code}] = [d, handler](int item) { (d->*handler)(item); };
    }
    template <class D>
    void BindMessage(unsigned msg, LRESULT (D::*handler)(WPARAM, LPARAM)) {
        D* d = static_cast<D*>(this);
        messages_[msg] = [d, handler](WPARAM w, LPARAM l) { return (d->*handler)(w, l); };
    }
private:
    QWidget* self_;
    std::map<std::pair<int, int>, std::function<void(int)>> commands_;
    std::map<unsigned, std::function<LRESULT(WPARAM, LPARAM)>> messages_;
    std::map<int, QTimer*> timers_;
};

}  // namespace platform::ui
