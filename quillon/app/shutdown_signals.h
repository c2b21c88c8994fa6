// Termination signals (SIGTERM, SIGINT, SIGHUP) as a call on the GUI
// thread: the handler only writes a byte to a pipe, which the event loop
// watches, so the shut-down itself runs as ordinary code between events.
// One object at a time; the previous handlers come back when it goes.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class ShutdownSignals : public QObject {
public:
    explicit ShutdownSignals(std::function<void(int signal)> onSignal);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    bool installed() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
