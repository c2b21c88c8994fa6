#include "channel.h"

#include <cstring>

namespace ravio {

void MediaIn::finish(bool keepIncomplete, size_t maxQueue) {
    active_ = false;
    cur_.complete = got_ == count_;
    if (!cur_.complete) {
        cur_.actual = 0;
        for (uint16_t i = 0; i < count_; ++i) {
            if (!have_[i]) continue;
            cur_.actual += static_cast<int32_t>(i + 1u < count_ ? wire::kFragmentData
                                                                 : cur_.data.size() - wire::kFragmentData * i);
        }
        cur_.data.clear();
        if (!keepIncomplete) return;
    } else {
        cur_.actual = cur_.expected;
    }
    // A full queue loses its oldest frame; the receiver sees the gap.
    while (queue.size() >= maxQueue) queue.pop_front();
    queue.push_back(std::move(cur_));
    cur_ = Frame{};
}

void MediaIn::add(const wire::Message& m, uint32_t nowMs, bool keepIncomplete, size_t maxQueue) {
    if (active_ && m.frameNo == cur_.no) {
        // Same frame: a fragment that disagrees about its frame is ignored.
        if (m.total != static_cast<uint32_t>(cur_.expected) || m.fragCount != count_) return;
    } else {
        if (m.frameNo <= lastNo_) return;  // late or repeated
        if (active_) finish(keepIncomplete, maxQueue);
        active_ = true;
        lastNo_ = m.frameNo;
        cur_ = Frame{};
        cur_.no = m.frameNo;
        std::memcpy(cur_.info, m.info, sizeof cur_.info);
        cur_.expected = static_cast<int32_t>(m.total);
        cur_.data.assign(m.total, 0);
        count_ = m.fragCount;
        have_.assign(count_, false);
        got_ = 0;
    }
    lastFragMs_ = nowMs;
    if (have_[m.fragIndex]) return;
    have_[m.fragIndex] = true;
    ++got_;
    if (m.dataLen > 0)
        std::memcpy(cur_.data.data() + static_cast<size_t>(m.fragIndex) * wire::kFragmentData, m.data, m.dataLen);
    if (got_ == count_) finish(keepIncomplete, maxQueue);
}

void MediaIn::expire(uint32_t nowMs, uint32_t afterMs, bool keepIncomplete, size_t maxQueue) {
    if (active_ && nowMs - lastFragMs_ > afterMs) finish(keepIncomplete, maxQueue);
}

void MediaIn::clear() {
    queue.clear();
    active_ = false;
    cur_ = Frame{};
    resync = true;
}

}  // namespace ravio
