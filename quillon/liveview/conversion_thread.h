// A thread of one stream sink's own that converts a decoded picture while
// the sink decodes the next one. It runs one job at a time, in the order
// they are started. A job has two steps: the conversion, after which the
// picture is the sink's shown frame (snapshots wait for it), and the
// handover to the surface, which may wait for the GUI to paint (so the GUI
// thread waits for it only after it has made room on the surface).
//
// The thread starts with the first job and ends with Stop or the object.
// The job's data is the caller's: it writes it before Start and the steps
// read it; Start and the waits order those accesses.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace liveview {

class ConversionThread {
public:
    ConversionThread(std::function<void()> convert, std::function<void()> handOver);
    ~ConversionThread();

    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

    // Runs the two steps on the thread, after the job before has ended.
    // False when it cannot: stopped, or no thread could be started (the
    // caller then does the job itself).
    bool Start();
    // Until no job is being converted (it may still be being handed over).
    void WaitConverted();
    // Until no job is running at all.
    void WaitIdle();
    // Lets the job in hand end and ends the thread; Start refuses from then
    // on. Not from one of the steps.
    void Stop();

private:
    enum class State { Idle, Queued, Converting, HandingOver };
    void Run();

    const std::function<void()> convert_;
    const std::function<void()> handOver_;
    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace liveview
