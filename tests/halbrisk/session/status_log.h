// Records what a session's callbacks report, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "build_scale.h"
#include "halbrisk/session.h"

namespace hbtest {

struct Status {
    int kind, value;
    unsigned tag;
    bool operator==(const Status& o) const { return kind == o.kind && value == o.value; }
};

struct IOCtrlMsg {
    int type;
    std::vector<uint8_t> data;
};

class StatusLog {
public:
    // Registers the status and command callbacks of h on this log.
    void attach(HB_HANDLE h) {
        apiRegCB_OnStatus(h, &StatusLog::onStatus, this);
        apiRegCB_OnRecvIOCtrl(h, &StatusLog::onIOCtrl, this);
    }
    std::vector<Status> statuses() {
        std::lock_guard<std::mutex> l(m_);
        return statuses_;
    }
    std::vector<IOCtrlMsg> messages() {
        std::lock_guard<std::mutex> l(m_);
        return messages_;
    }
    // Waits until the status (kind, value) has been reported count times.
    bool waitStatus(int kind, int value, int timeoutMs = 10000, size_t count = 1) {
        return waitUntil([&] {
            size_t n = 0;
            for (auto& s : statuses_) n += (s.kind == kind && s.value == value);
            return n >= count;
        }, timeoutMs);
    }
    // For predicates of waitUntil, which run with the log's lock held.
    const std::vector<IOCtrlMsg>& messagesLocked() const { return messages_; }
    bool waitMessage(int type, int timeoutMs = 5000) {
        return waitUntil([&] {
            for (auto& m : messages_)
                if (m.type == type) return true;
            return false;
        }, timeoutMs);
    }
    // Also wakes every 20 ms, for predicates on state the log does not see.
    // timeoutMs is what the wait may take in a plain build; a sanitizer
    // build gets its slowdown on top.
    bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quillon::test::scaledMs(timeoutMs));
        std::unique_lock<std::mutex> l(m_);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            cv_.wait_for(l, std::chrono::milliseconds(20));
        }
        return true;
    }
    // Runs inside the status callback (on the library's thread).
    std::function<void(const Status&, HB_HANDLE)> onStatusHook;

private:
    static void onStatus(int kind, int value, void* handle, unsigned tag, void* user) {
        auto* self = static_cast<StatusLog*>(user);
        Status s{kind, value, tag};
        if (self->onStatusHook) self->onStatusHook(s, static_cast<HB_HANDLE>(handle));
        std::lock_guard<std::mutex> l(self->m_);
        self->statuses_.push_back(s);
        self->cv_.notify_all();
    }
    static void onIOCtrl(int type, char* data, int size, void*, unsigned, void* user) {
        auto* self = static_cast<StatusLog*>(user);
        std::lock_guard<std::mutex> l(self->m_);
        self->messages_.push_back({type, std::vector<uint8_t>(data, data + size)});
        self->cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Status> statuses_;
    std::vector<IOCtrlMsg> messages_;
};

}  // namespace hbtest
