#include "record/record_batch.h"

#include <gtest/gtest.h>

#include <vector>

#include "record/rec_file.h"

using namespace halbrisk::record;

namespace {

constexpr size_t kBlock = RecordBatch::kBlockBytes;

// A frame whose every payload byte tells which batch and frame it belongs
// to, so that a stale byte of an earlier batch shows.
struct Frames {
    std::vector<std::vector<uint8_t>> records;  // as the file must hold them
    uint32_t nextTick = 1000;

    void add(RecordBatch& batch, uint8_t generation, uint32_t payloadSize) {
        uint8_t info[16] = {78, 0, 1};
        std::vector<uint8_t> payload(payloadSize);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(generation * 64 + records.size() * 7 + i % 5);
        batch.append(info, payload.data(), payloadSize, nextTick);
        records.push_back(MakeRecord(info, payload.data(), payloadSize, nextTick));
        nextTick += 40;
    }
};

std::vector<uint8_t> written(const RecordBatch& batch) {
    std::vector<uint8_t> out;
    for (const RecordBatch::Span& s : batch.spans()) out.insert(out.end(), s.data, s.data + s.size);
    return out;
}

void expectHolds(const RecordBatch& batch, const Frames& frames) {
    std::vector<uint8_t> expected;
    for (const auto& r : frames.records) expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(batch.bytes(), expected.size());
    ASSERT_EQ(batch.records(), frames.records.size());
    for (size_t i = 0; i < frames.records.size(); ++i) {
        EXPECT_EQ(batch.entries()[i].length, frames.records[i].size()) << "record " << i;
        EXPECT_EQ(batch.entries()[i].tick, FrameInfoTimestamp(frames.records[i].data())) << "record " << i;
    }
    EXPECT_TRUE(written(batch) == expected) << "the blocks hold other bytes than the batch's records";
}

}  // namespace

// A writer's blocks go back and forth between the batch being written and
// the one being filled, and room made on one thread is handed to the other:
// whatever the blocks held before, a batch hands exactly its own records to
// the file, records that cross from one block into the next included.
TEST(RecordBatch, ReusedAndHandedOverRoomCarriesOnlyTheNewRecords) {
    struct Case {
        const char* name;
        std::vector<uint32_t> before;  // payloads of the batch written before
        size_t keep;                   // what the clear keeps of its blocks
        size_t reserve;                // room made afterwards
        std::vector<uint32_t> own;     // payloads already collected by the receiving batch
        std::vector<uint32_t> after;   // payloads collected into the room
    };
    const std::vector<Case> cases = {
        {"smaller batch into kept blocks", {300000, 200000, 90000}, 3 * kBlock, 0, {}, {10000, 3, 0, 20000}},
        {"every block freed, room made anew", {300000, 200000}, 0, 4 * kBlock, {}, {300000, 5, 250000}},
        {"room topped up behind kept blocks", {kBlock - 16}, kBlock, 3 * kBlock, {}, {kBlock, kBlock / 2, 7}},
        {"room handed to a batch that collects already", {400000, 100000}, 2 * kBlock, 2 * kBlock,
         {kBlock - 100, 50}, {kBlock / 2, 1, kBlock}},
        {"room handed to an empty batch", {200000}, kBlock, 2 * kBlock, {}, {kBlock + 1, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames old;
        RecordBatch prepared;
        for (uint32_t size : c.before) old.add(prepared, 1, size);
        expectHolds(prepared, old);
        prepared.clear(c.keep);
        EXPECT_TRUE(prepared.empty());
        EXPECT_TRUE(written(prepared).empty());
        prepared.reserve(c.reserve, 8);
        EXPECT_GE(prepared.room(), c.reserve);

        Frames fresh;
        RecordBatch receiving;
        for (uint32_t size : c.own) fresh.add(receiving, 2, size);
        receiving.adoptRoom(prepared);
        EXPECT_TRUE(written(prepared).empty());
        for (uint32_t size : c.after) fresh.add(receiving, 3, size);
        expectHolds(receiving, fresh);

        // The two go back and forth once more: the blocks that held the
        // fresh records come back empty and are filled again.
        receiving.swap(prepared);
        Frames next;
        for (uint32_t size : c.before) next.add(receiving, 4, size / 3);
        expectHolds(receiving, next);
    }
}
