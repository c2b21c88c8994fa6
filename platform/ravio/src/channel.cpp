#include "channel.h"

#include <cstring>

namespace ravio {

DropCounters& dropCounters() {
    static DropCounters counters;
    return counters;
}

std::unique_lock<std::mutex> lockForStep(std::mutex& m) {
    // About a microsecond of tries: longer than the steps last.
    for (int i = 0; i < 32; ++i) {
        if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(m);
}

uint32_t nextFrameNo(uint32_t no) { return no == 0xFFFFFFFFu ? 1u : no + 1u; }

bool frameNoAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

void MediaIn::finish(bool keepIncomplete, size_t maxQueue) {
    active_ = false;
    cur_.complete = got_ == count_ && !broken_;
    if (cur_.complete) {
        cur_.actual = cur_.expected;
        // The frame takes the assembly buffer when that holds little more
        // than the frame (a queued frame keeps at most about twice its
        // size); the next frame is assembled in a buffer handed back.
        if (buf_.capacity() <= 2 * buf_.size() + wire::kFragmentData) {
            cur_.data.swap(buf_);
            buf_ = std::vector<uint8_t>();
        } else {
            cur_.data.assign(buf_.begin(), buf_.end());
        }
    } else {
        cur_.actual = arrived_;
        cur_.data.clear();
    }
    buf_.clear();  // keeps its capacity for the next frame
    if (!cur_.complete) ++dropCounters().incompleteFrames;
    if (!cur_.complete && !keepIncomplete) {
        cur_ = Frame{};
        return;
    }
    // A full queue loses its oldest frame; the receiver sees the gap.
    while (queue.size() >= maxQueue) {
        queue.pop_front();
        ++dropCounters().queueOverflows;
    }
    queue.push_back(std::move(cur_));
    ++queuedTotal_;
    cur_ = Frame{};
}

void MediaIn::add(const wire::Message& m, uint32_t nowMs, bool keepIncomplete, size_t maxQueue) {
    if (active_ && m.frameNo == cur_.no) {
        // Same frame: a fragment that disagrees about its frame is ignored.
        if (m.total != static_cast<uint32_t>(cur_.expected) || m.fragCount != count_) {
            ++dropCounters().reassemblyDrops;
            return;
        }
    } else {
        if (anySeen_ && !frameNoAfter(m.frameNo, lastNo_)) {  // late or repeated
            ++dropCounters().reassemblyDrops;
            return;
        }
        if (active_) finish(keepIncomplete, maxQueue);
        active_ = true;
        anySeen_ = true;
        broken_ = false;
        lastNo_ = m.frameNo;
        cur_ = Frame{};
        cur_.no = m.frameNo;
        std::memcpy(cur_.info, m.info, sizeof cur_.info);
        cur_.expected = static_cast<int32_t>(m.total);
        count_ = m.fragCount;
        have_.assign(count_, false);
        got_ = 0;
        next_ = 0;
        arrived_ = 0;
        buf_.clear();
        chooseBufferFor(m.total);
    }
    lastFragMs_ = nowMs;
    if (have_[m.fragIndex]) return;
    have_[m.fragIndex] = true;
    ++got_;
    arrived_ += static_cast<int32_t>(m.dataLen);
    if (!broken_) {
        if (m.fragIndex == next_) {
            if (m.dataLen > 0) buf_.insert(buf_.end(), m.data, m.data + m.dataLen);
            ++next_;
        } else {
            // A fragment went missing: this frame can no longer complete.
            broken_ = true;
            buf_.clear();
        }
    }
    if (got_ == count_) finish(keepIncomplete, maxQueue);
}

void MediaIn::chooseBufferFor(size_t total) {
    // Only buffers at hand are chosen from: nothing is reserved for what a
    // frame claims to be, since a hostile sender claims anything.
    size_t best = spares_.size();  // none: buf_ itself
    auto better = [&](size_t cap, size_t than) {
        const bool fits = cap >= total, fitsToo = than >= total;
        return fits != fitsToo ? fits : fits ? cap < than : cap > than;
    };
    size_t bestCap = buf_.capacity();
    for (size_t i = 0; i < spares_.size(); ++i) {
        if (better(spares_[i].capacity(), bestCap)) {
            best = i;
            bestCap = spares_[i].capacity();
        }
    }
    if (best == spares_.size()) return;
    spareBytes_ -= spares_[best].capacity();
    buf_.swap(spares_[best]);
    if (spares_[best].capacity() == 0) {
        spares_[best].swap(spares_.back());
        spares_.pop_back();
    } else {
        spareBytes_ += spares_[best].capacity();
    }
}

void MediaIn::recycle(std::vector<uint8_t>&& buffer) {
    if (buffer.capacity() == 0 || spares_.size() >= kMaxSpareBuffers ||
        spareBytes_ + buffer.capacity() > kMaxSpareBytes)
        return;
    buffer.clear();
    spareBytes_ += buffer.capacity();
    spares_.push_back(std::move(buffer));
}

void MediaIn::expire(uint32_t nowMs, uint32_t afterMs, bool keepIncomplete, size_t maxQueue) {
    if (active_ && nowMs - lastFragMs_ > afterMs) {
        ++dropCounters().expiredFrames;
        finish(keepIncomplete, maxQueue);
    }
}

void MediaIn::clear() {
    queue.clear();
    active_ = false;
    broken_ = false;
    buf_.clear();
    spares_.clear();
    spareBytes_ = 0;
    cur_ = Frame{};
    resync = true;
}

bool MediaIn::takeGap(uint32_t* firstMissing) {
    const Frame& f = queue.front();
    if (resync) {
        resync = false;
        lastDelivered = f.no == 1 ? 0xFFFFFFFFu : f.no - 1;
    }
    uint32_t expect = lastDelivered == 0 ? 1u : nextFrameNo(lastDelivered);
    if (f.no == expect || !frameNoAfter(f.no, expect)) return false;
    if (firstMissing != nullptr) *firstMissing = expect;
    // Said once: the frame after the gap is what comes next.
    lastDelivered = f.no == 1 ? 0xFFFFFFFFu : f.no - 1;
    return true;
}

}  // namespace ravio
