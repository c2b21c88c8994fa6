// A thread-safe FIFO of heap blocks with its own lock, bounded so that a
// camera or a stalled channel cannot make it grow without end: a block
// pushed onto a full queue is dropped. Used for a session's outgoing
// commands and for its talk-back microphone blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace halbrisk {

class PacketQueue {
public:
    static constexpr size_t kDefaultCapacity = 256;

    explicit PacketQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    ~PacketQueue() { clear(); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends a copy of size bytes at data. False (and nothing stored) when
    // the queue is full.
    bool push(const void* data, size_t size);
    // Detaches the oldest block into out; false when the queue is empty.
    bool pop(std::vector<uint8_t>& out);
    // Frees every block; the freeing happens after the lock is released.
    void clear();
    size_t size() const;
    size_t capacity() const { return capacity_; }

private:
    struct Node {
        std::unique_ptr<Node> next;
        std::vector<uint8_t> block;
    };

    mutable std::mutex mutex_;
    std::unique_ptr<Node> head_;
    Node* tail_ = nullptr;
    size_t count_ = 0;
    const size_t capacity_;
};

}  // namespace halbrisk
