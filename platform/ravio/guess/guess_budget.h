// Device: how a camera rations the answers that let a client test a
// password guess (a PAKE reply, a refused MAC start). A client address that
// guessed wrong waits before each further such answer, 100 ms after its
// first wrong guess and twice as long after each next one, up to 30 s; it
// is forgiven after 10 minutes without a wrong guess. All such addresses
// together get at most 2 answers a second, and each at most one at a time,
// so neither parallel sessions nor many addresses multiply the guesses. An
// address without a wrong guess is not delayed and not counted against that
// budget (it still gets one answer at a time: its first wrong one makes it
// a guesser before its next answer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace ravio {

class GuessBudget {
public:
    struct Limits {
        uint32_t firstDelayMs = 100;
        uint32_t maxDelayMs = 30000;
        uint32_t forgetMs = 600000;
        uint32_t answerSpacingMs = 500;  // guessers together: 2 answers a second
        size_t maxAddresses = 4096;      // addresses remembered; the stalest go first
    };
    using Clock = std::function<uint64_t()>;  // ms, monotonic

    GuessBudget();
    explicit GuessBudget(const Limits& limits, Clock clock = nullptr);
    GuessBudget(const GuessBudget&) = delete;
    GuessBudget& operator=(const GuessBudget&) = delete;

    // One password-dependent answer's right to be sent; the address's next
    // answer waits until it is let go (or destroyed).
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& o) noexcept { *this = std::move(o); }
        Turn& operator=(Turn&& o) noexcept;
        ~Turn() { release(); }
        explicit operator bool() const { return budget_ != nullptr; }
        void release();

    private:
        friend class GuessBudget;
        GuessBudget* budget_ = nullptr;
        uint32_t ip_ = 0;
    };

    // Waits for ip's turn: until no other answer to ip is in progress, then,
    // for an address that guessed wrong lately, its delay and a free place
    // in the shared budget. An empty Turn when `until` passed or gone()
    // said so first (asked every 50 ms): nothing may be answered then.
    Turn take(uint32_t ip, std::chrono::steady_clock::time_point until, const std::function<bool()>& gone);
    // The delay an answer to ip waits now, besides the shared budget.
    uint32_t delayMs(uint32_t ip);
    // A wrong password (or MAC) from ip was answered.
    void wrongGuess(uint32_t ip);

private:
    struct Address {
        uint32_t failures = 0;
        uint64_t lastWrongMs = 0;
        bool busy = false;
    };
    uint64_t now() const { return clock_(); }
    // Under mutex_: the failures that still count (forgotten ones cleared).
    uint32_t failuresLocked(Address& a, uint64_t now) const;
    uint32_t delayFor(uint32_t failures) const;
    void releaseTurn(uint32_t ip);
    void forgetStalest();
    // Waits on cv_ until ready() or the turn is given up; false then.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lk, Ready ready, std::chrono::steady_clock::time_point until,
                 const std::function<bool()>& gone);

    Limits limits_;
    Clock clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, Address> addresses_;
    uint64_t nextAnswerMs_ = 0;  // the earliest a guesser's next answer may go
};

}  // namespace ravio
