// The records a recording collects between two flushes: each frame's
// information (its length and time stamp fields rewritten) and payload,
// copied back to back into large blocks that are kept from flush to flush
// and never zero-filled, with each record's receive tick and length kept
// aside for the seek index. A writer hands the filled blocks to one gathered
// write. Room can be made ahead (reserve), so that the thread that fills the
// batch later neither allocates nor touches fresh pages. A batch is not
// thread-safe; its owner locks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halbrisk::record {

class RecordBatch {
public:
    static constexpr size_t kBlockBytes = 256 * 1024;

    struct Entry {
        uint32_t tick;    // the receive tick written into the record
        uint32_t length;  // 16 + payload length
        bool alone;       // the frame decodes on its own (a key frame, audio)
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Span {
        const uint8_t* data;
        size_t size;
    };

    // One record from a frame: frameInfo is its 16-byte frame information.
    // alone: the frame decodes without the ones before it.
    void append(const uint8_t* frameInfo, const uint8_t* payload, uint32_t size, uint32_t receiveTick,
                bool alone = false);
    // One record as it will stand in the file (16 bytes or more; shorter ones
    // are ignored).
    void appendRecord(const uint8_t* record, size_t size, bool alone = false);
    // Appends copies of other's records from index first on.
    void appendFrom(const RecordBatch& other, size_t first);
    // The index of the last record that stands alone, kNone without one.
    size_t lastStandingAlone() const;

    size_t records() const { return entries_.size(); }
    uint64_t bytes() const { return bytes_; }
    bool empty() const { return entries_.empty(); }
    uint32_t firstTick() const { return entries_.empty() ? 0 : entries_.front().tick; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The filled part of each block, in file order.
    std::vector<Span> spans() const;

    // Empties the batch. Its blocks stay for the next records, as many as
    // fit in keepBytes; the rest are freed.
    void clear(size_t keepBytes);
    // Makes room for at least `bytes` more record bytes and `records` more
    // records: blocks are added and every page of them touched here, so
    // that appending that much later takes no allocation and no page fault.
    void reserve(size_t bytes, size_t records);
    // Record bytes that fit before a block must be added.
    size_t room() const;
    // Takes over the blocks of an empty batch as room behind its own, and
    // the record room as well while this one is empty.
    void adoptRoom(RecordBatch& empty);
    void swap(RecordBatch& other) noexcept;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t used = 0;
    };
    void copyIn(const uint8_t* bytes, size_t size);

    std::vector<Block> blocks_;
    size_t current_ = 0;  // the block being filled
    std::vector<Entry> entries_;
    uint64_t bytes_ = 0;
};

}  // namespace halbrisk::record
