// Termination signals (SIGTERM, SIGINT, SIGHUP) as a call on the GUI
// thread: the handler only writes a byte to a pipe, which the event loop
// watches, so the shut-down itself runs as ordinary code between events.
// One object at a time; the previous handlers come back when it goes.
//
// A GUI thread that is stuck (in a system call that never returns, say)
// never reads that pipe, and the process would outlive every request to
// end. So a watchdog thread hears of each signal too: when the GUI thread
// has not begun the shut-down `grace` after the first signal, the watchdog
// writes one line on stderr and ends the process by that signal's default
// action. A shut-down that has begun is never cut short.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <thread>

class QSocketNotifier;

class ShutdownSignals : public QObject {
public:
    static constexpr std::chrono::milliseconds kDefaultGrace{10000};

    explicit ShutdownSignals(std::function<void(int signal)> onSignal,
                             std::chrono::milliseconds grace = kDefaultGrace);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    bool installed() const { return notifier_ != nullptr; }

private:
    void drain();
    void watch(std::chrono::milliseconds grace);

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    std::thread watchdog_;
};
