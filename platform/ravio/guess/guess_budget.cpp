/*
 * Paces guesses per address: each address gets one turn at a time, and once it has failures, a
 * turn first waits a delay that doubles with each failure and then a slot in a schedule shared by
 * all addresses. All state sits in one map of addresses guarded by one mutex. take hands out a
 * Turn whose release clears the busy flag, and wrongGuess raises the failure count. An entry with
 * no failures is dropped once no turn holds it, and a full map evicts the idle entry wrong longest
 * ago.
 */
#include "guess_budget.h"

#include <algorithm>

namespace ravio {

namespace {
uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

GuessBudget::GuessBudget() : GuessBudget(Limits{}) {}

GuessBudget::GuessBudget(const Limits& limits, Clock clock)
    : limits_(limits), clock_(clock ? std::move(clock) : Clock(steadyMs)) {}

// Moving into a live Turn releases its own turn first, and the source is emptied so that only one
// Turn releases it.
GuessBudget::Turn& GuessBudget::Turn::operator=(Turn&& o) noexcept {
    if (this != &o) {
        release();
        budget_ = o.budget_;
        ip_ = o.ip_;
        o.budget_ = nullptr;
    }
    return *this;
}

void GuessBudget::Turn::release() {
    if (budget_ != nullptr) budget_->releaseTurn(ip_);
    budget_ = nullptr;
}

uint32_t GuessBudget::failuresLocked(Address& a, uint64_t now) const {
    // Forgets lazily: a count whose last wrong guess is older than forgetMs is reset in the entry
    // itself, not just in the returned value.
    if (a.failures != 0 && now - a.lastWrongMs > limits_.forgetMs) a.failures = 0;
    return a.failures;
}

uint32_t GuessBudget::delayFor(uint32_t failures) const {
    if (failures == 0) return 0;
    // For example, firstDelayMs 100 and 3 failures give 100 << 2 = 400 ms, then capped at
    // maxDelayMs; the shift is held at 32.
    uint64_t d = static_cast<uint64_t>(limits_.firstDelayMs) << std::min<uint32_t>(failures - 1, 32);
    return static_cast<uint32_t>(std::min<uint64_t>(d, limits_.maxDelayMs));
}

uint32_t GuessBudget::delayMs(uint32_t ip) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = addresses_.find(ip);
    return it == addresses_.end() ? 0 : delayFor(failuresLocked(it->second, now()));
}

template <class Ready>
bool GuessBudget::waitFor(std::unique_lock<std::mutex>& lk, Ready ready, std::chrono::steady_clock::time_point until,
                          const std::function<bool()>& gone) {
    // The lock is dropped while gone runs, and the wait wakes at least every 50 ms, because the
    // passing of time and gone are not signalled through cv_.
    while (!ready()) {
        auto t = std::chrono::steady_clock::now();
        if (t >= until) return false;
        lk.unlock();
        bool left = gone && gone();
        lk.lock();
        if (left) return false;
        cv_.wait_until(lk, std::min(until, t + std::chrono::milliseconds(50)));
    }
    return true;
}

GuessBudget::Turn GuessBudget::take(uint32_t ip, std::chrono::steady_clock::time_point until,
                                    const std::function<bool()>& gone) {
    std::unique_lock<std::mutex> lk(mutex_);
    // Evicts before operator[] below can add this address to a full map.
    if (addresses_.count(ip) == 0 && addresses_.size() >= limits_.maxAddresses) forgetStalest();
    // One answer at a time per address: the next one knows how the last went.
    bool mine = false;
    // Clears busy only if this call set it, drops an entry that has no failures, and wakes the
    // other waiters.
    auto giveUp = [&] {
        auto it = addresses_.find(ip);
        if (it != addresses_.end()) {
            if (mine) it->second.busy = false;
            if (!it->second.busy && failuresLocked(it->second, now()) == 0) addresses_.erase(it);
        }
        lk.unlock();
        cv_.notify_all();
        return Turn{};
    };
    if (!waitFor(lk, [&] { return !addresses_[ip].busy; }, until, gone)) return giveUp();
    addresses_[ip].busy = mine = true;
    uint32_t failures = failuresLocked(addresses_[ip], now());
    if (failures != 0) {
        uint64_t due = now() + delayFor(failures);
        if (!waitFor(lk, [&] { return now() >= due; }, until, gone)) return giveUp();
        // Then a place in the budget all guessers share, in the order they came.
        uint64_t slot = std::max(now(), nextAnswerMs_);
        nextAnswerMs_ = slot + limits_.answerSpacingMs;
        if (!waitFor(lk, [&] { return now() >= slot; }, until, gone)) return giveUp();
    }
    Turn turn;
    turn.budget_ = this;
    turn.ip_ = ip;
    return turn;
}

void GuessBudget::releaseTurn(uint32_t ip) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = addresses_.find(ip);
        if (it != addresses_.end()) {
            it->second.busy = false;
            if (failuresLocked(it->second, now()) == 0) addresses_.erase(it);
        }
    }
    cv_.notify_all();
}

void GuessBudget::forgetStalest() {
    auto stalest = addresses_.end();
    for (auto it = addresses_.begin(); it != addresses_.end(); ++it)
        if (!it->second.busy && (stalest == addresses_.end() || it->second.lastWrongMs < stalest->second.lastWrongMs))
            stalest = it;
    if (stalest != addresses_.end()) addresses_.erase(stalest);
}

void GuessBudget::wrongGuess(uint32_t ip) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (addresses_.count(ip) == 0 && addresses_.size() >= limits_.maxAddresses) forgetStalest();
    Address& a = addresses_[ip];
    uint64_t t = now();
    // Applies forgetting first, so a stale count starts again at 1.
    failuresLocked(a, t);
    ++a.failures;
    a.lastWrongMs = t;
}

}  // namespace ravio
