/*
 * Copies records back to back into reusable fixed-size blocks and keeps one entry (tick, length,
 * alone) per record beside them. append and appendRecord both feed copyIn, which fills the current
 * block and then moves on to the next block or allocates one. appendFrom walks another batch's
 * blocks using its entry lengths, since a record may straddle two blocks. reserve and adoptRoom
 * add blocks ahead of time, clear keeps a leading share of them, and spans hands the filled parts
 * to a gathered write in order.
 */
#include "record/record_batch.h"

#include <algorithm>
#include <cstring>

#include "record/rec_file.h"

namespace halbrisk::record {

void RecordBatch::copyIn(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        // A full block is passed over; blocks already made by reserve beyond current_ are reused
        // before any new one is allocated. For example, 300 KiB into a fresh batch goes 256 KiB
        // into block 0 and 44 KiB into block 1.
        if (current_ < blocks_.size() && blocks_[current_].used == blocks_[current_].capacity) ++current_;
        if (current_ == blocks_.size()) {
            Block b;
            b.capacity = kBlockBytes;
            b.data.reset(new uint8_t[b.capacity]);  // default-initialised: no zero-fill
            blocks_.push_back(std::move(b));
        }
        Block& b = blocks_[current_];
        const size_t n = std::min(size, b.capacity - b.used);
        std::memcpy(b.data.get() + b.used, bytes, n);
        b.used += n;
        bytes += n;
        size -= n;
    }
}

void RecordBatch::append(const uint8_t* frameInfo, const uint8_t* payload, uint32_t size, uint32_t receiveTick,
                         bool alone) {
    uint8_t info[kFrameInfoSize];
    std::memcpy(info, frameInfo, kFrameInfoSize);
    SetFrameInfoPayloadLength(info, size);
    SetFrameInfoTimestamp(info, receiveTick);
    copyIn(info, kFrameInfoSize);
    if (size) copyIn(payload, size);
    // The length counts the 16 bytes of frame information: a 1000-byte payload gives 1016.
    entries_.push_back({receiveTick, static_cast<uint32_t>(kFrameInfoSize + size), alone});
    bytes_ += kFrameInfoSize + size;
}

void RecordBatch::appendRecord(const uint8_t* record, size_t size, bool alone) {
    // The size must fit the 32-bit length of an entry.
    if (size < kFrameInfoSize || size > 0xFFFFFFFFu) return;
    copyIn(record, size);
    entries_.push_back({FrameInfoTimestamp(record), static_cast<uint32_t>(size), alone});
    bytes_ += size;
}

void RecordBatch::appendFrom(const RecordBatch& other, size_t first) {
    // Copying from itself is refused: copyIn would grow the very blocks being walked.
    if (&other == this || first >= other.entries_.size()) return;
    uint64_t skip = 0;
    // The bytes of the records before first, skipped without copying; lengths 100 and 200 with
    // first 2 skip 300.
    for (size_t i = 0; i < first; ++i) skip += other.entries_[i].length;
    // Records lie back to back across the blocks, a record may straddle two.
    size_t block = 0, at = 0;
    auto advance = [&](uint64_t n, bool copy) {
        while (n > 0 && block < other.blocks_.size()) {
            const Block& b = other.blocks_[block];
            // Bounded by what is left in the block, so a straddling record is copied in two
            // pieces.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, b.used - at));
            if (copy) copyIn(b.data.get() + at, take);
            at += take;
            n -= take;
            if (at == b.used) {
                ++block;
                at = 0;
            }
        }
    };
    advance(skip, false);
    for (size_t i = first; i < other.entries_.size(); ++i) {
        advance(other.entries_[i].length, true);
        entries_.push_back(other.entries_[i]);
        bytes_ += other.entries_[i].length;
    }
}

size_t RecordBatch::lastStandingAlone() const {
    // Counts down from the last index to 0 without the unsigned index wrapping.
    for (size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].alone) return i;
    return kNone;
}

size_t RecordBatch::room() const {
    size_t n = 0;
    // Blocks before current_ are full, so only the current one and those after it count.
    for (size_t i = current_; i < blocks_.size(); ++i) n += blocks_[i].capacity - blocks_[i].used;
    return n;
}

void RecordBatch::reserve(size_t bytes, size_t records) {
    if (entries_.capacity() < entries_.size() + records) entries_.reserve(entries_.size() + records);
    // A page of a fresh block is backed by memory only when first written:
    // one write per page here instead of a fault in the middle of a copy.
    constexpr size_t kPage = 4096;
    // Whole blocks are added: with 100 KiB of room and 600 KiB asked, two blocks make 612 KiB.
    for (size_t have = room(); have < bytes; have += kBlockBytes) {
        Block b;
        b.capacity = kBlockBytes;
        b.data.reset(new uint8_t[b.capacity]);
        volatile uint8_t* touch = b.data.get();
        for (size_t at = 0; at < b.capacity; at += kPage) touch[at] = 0;
        blocks_.push_back(std::move(b));
    }
}

void RecordBatch::adoptRoom(RecordBatch& empty) {
    if (!empty.empty()) return;
    // An empty receiver simply swaps, taking the entries' capacity as well.
    if (this->empty()) {
        swap(empty);
        return;
    }
    for (Block& b : empty.blocks_) {
        // The adopted blocks go behind this batch's own, so its records stay first.
        b.used = 0;
        blocks_.push_back(std::move(b));
    }
    empty.blocks_.clear();
    empty.current_ = 0;
}

std::vector<RecordBatch::Span> RecordBatch::spans() const {
    std::vector<Span> out;
    for (const Block& b : blocks_) {
        if (b.used == 0) break;
        out.push_back({b.data.get(), b.used});
    }
    return out;
}

void RecordBatch::clear(size_t keepBytes) {
    size_t kept = 0, keep = 0;
    while (keep < blocks_.size() && kept + blocks_[keep].capacity <= keepBytes) kept += blocks_[keep++].capacity;
    blocks_.resize(keep);
    for (Block& b : blocks_) b.used = 0;
    current_ = 0;
    entries_.clear();
    bytes_ = 0;
}

void RecordBatch::swap(RecordBatch& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(current_, other.current_);
    entries_.swap(other.entries_);
    std::swap(bytes_, other.bytes_);
}

}  // namespace halbrisk::record
