/*
 * Keeps a singly linked chain: head_ owns every node through each next pointer, tail_ points
 * without owning at the last node, and count_ lets push refuse at capacity.
 */
#include "session/packet_queue.h"

#include <cstring>

namespace halbrisk {

bool PacketQueue::push(const void* data, size_t size) {
    // The copy is made before the lock is taken, so the lock covers only the linking; on a full
    // queue the copy is freed unused.
    auto node = std::make_unique<Node>();
    node->block.resize(size);
    if (size) std::memcpy(node->block.data(), data, size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= capacity_) return false;
    Node* raw = node.get();
    if (tail_)
        tail_->next = std::move(node);
    else
        head_ = std::move(node);
    tail_ = raw;
    ++count_;
    return true;
}

bool PacketQueue::pop(std::vector<uint8_t>& out) {
    std::unique_ptr<Node> node;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!head_) return false;
        node = std::move(head_);
        head_ = std::move(node->next);
        // Clearing tail_ with the last node keeps the next push from linking onto a freed node.
        if (!head_) tail_ = nullptr;
        --count_;
    }
    out = std::move(node->block);
    return true;
}

void PacketQueue::clear() {
    std::unique_ptr<Node> chain;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chain = std::move(head_);
        tail_ = nullptr;
        count_ = 0;
    }
    // Unlink iteratively: a long chain must not recurse through the nodes'
    // destructors.
    while (chain) chain = std::move(chain->next);
}

size_t PacketQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

}  // namespace halbrisk
