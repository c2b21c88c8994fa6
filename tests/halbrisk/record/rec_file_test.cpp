/*
 * Checks the recording file format against hand-built bytes: RecIndexBuilder's header index, the
 * segment and event name helpers, RecFileWriter rewriting the header after every batch,
 * RecFileReader's playback, seeking and handling of damaged or version-1 files, and
 * RecFileLength's tick span. A version-2 header is 92 little-endian bytes: version, first and last
 * time stamp, then ten (time stamp, offset) entries. A record is a 16-byte frame information
 * block, whose length and time fields MakeRecord fills, followed by the payload. Index offsets
 * count record bytes from the end of the header.
 */
#include "record/rec_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace halbrisk::record;
namespace fs = std::filesystem;

namespace {

// Reads the header as the format describes it, independent of the library.
struct RawHeader {
    uint32_t ver, ts, last;
    uint32_t idxTs[10], idxOff[10];
};

// The top byte is widened first, since p[3] << 24 as an int would overflow for values of 128 and
// up.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

RawHeader readRaw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Zero-filled, so a file shorter than 92 bytes reads its missing fields as 0.
    unsigned char b[92] = {};
    f.read(reinterpret_cast<char*>(b), 92);
    RawHeader h{};
    h.ver = le32(b);
    h.ts = le32(b + 4);
    h.last = le32(b + 8);
    for (int i = 0; i < 10; ++i) {
        // Entry i sits at byte 12 + 8i, time stamp first, then offset.
        h.idxTs[i] = le32(b + 12 + 8 * i);
        h.idxOff[i] = le32(b + 16 + 8 * i);
    }
    return h;
}

std::vector<uint8_t> record(uint32_t ts, uint32_t payloadSize, uint8_t fill = 0xAB) {
    // Fixed frame information bytes let the playback test check that everything except length and
    // time is stored unchanged.
    uint8_t fi[16] = {78, 0, 1, 0, 3};
    std::vector<uint8_t> payload(payloadSize, fill);
    return MakeRecord(fi, payload.data(), payloadSize, ts);
}

class RecFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder named after it, wiped first so files from an earlier run
    // cannot affect the results.
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("rec_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

}  // namespace

// Entry 0 holds the last record's time stamp and its own size; entries 1 to 9 each close a 180000
// ms window counted from the first time stamp, with that window's last record and the running byte
// total up to it. Here 0 and 100000 fall in window 1 (10+20=30), 200000 in window 2 (60) and
// 400000 in window 3 (100), and later entries repeat the latest end.
TEST(RecIndex, WindowsOffsetsAndTheTwentySevenMinuteLimit) {
    const uint32_t T = 5000;
    struct Step {
        uint32_t rel, len;
    };
    RecIndexBuilder b;
    for (Step s : {Step{0, 10}, Step{100000, 20}, Step{200000, 30}, Step{400000, 40}}) b.add(T + s.rel, s.len);
    const RecFileHeader& h = b.header();
    EXPECT_EQ(h.TS, T);
    EXPECT_EQ(h.LastTS, T + 400000);
    EXPECT_EQ(h.index[0].TS, T + 400000);
    EXPECT_EQ(h.index[0].offset, 40u);
    EXPECT_EQ(h.index[1].TS, T + 100000);
    EXPECT_EQ(h.index[1].offset, 30u);
    EXPECT_EQ(h.index[2].TS, T + 200000);
    EXPECT_EQ(h.index[2].offset, 60u);
    for (int j = 3; j <= 9; ++j) {
        EXPECT_EQ(h.index[j].TS, T + 400000) << j;
        EXPECT_EQ(h.index[j].offset, 100u) << j;
    }
    RecFileHeader before = h;
    // 1700000 lies past the nine windows (1620000 ms, the 27 minutes), so only LastTS and entry 0
    // follow it.
    b.add(T + 1700000, 50);
    EXPECT_EQ(b.header().LastTS, T + 1700000);
    EXPECT_EQ(b.header().index[0].TS, T + 1700000);
    EXPECT_EQ(b.header().index[0].offset, 50u);
    for (int j = 1; j <= 9; ++j) {
        EXPECT_EQ(b.header().index[j].TS, before.index[j].TS);
        EXPECT_EQ(b.header().index[j].offset, before.index[j].offset);
    }
}

TEST(RecIndex, FirstRecordAtTickZeroIsARecord) {
    RecIndexBuilder b;
    EXPECT_TRUE(b.empty());
    // 26 + 30 = 56 bytes in window 1, repeated in the entries not yet reached.
    b.add(0, 26);
    b.add(40, 30);
    EXPECT_EQ(b.header().TS, 0u) << "a first time stamp of 0 must not look like 'no record yet'";
    EXPECT_EQ(b.header().index[1].offset, 56u);
    EXPECT_EQ(b.header().index[9].offset, 56u);
}

TEST(RecNames, SegmentAndEventNames) {
    // tm_year counts from 1900 and tm_mon from 0, so this is 2015-01-02 03:04:05.
    std::tm t{};
    t.tm_year = 115;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    // The last path component loses its extension and gains _[number]_(YYYYMMDD-HHMMSS) plus the
    // given extension.
    EXPECT_EQ(RegularSegmentName("rec/cam_2015-01-02-03-04.bin", 1, t, ".bin"),
              "rec/cam_2015-01-02-03-04_[1]_(20150102-030405).bin");
    EXPECT_EQ(RegularSegmentName("rec/cam.v2/name", 12, t, ".binS"), "rec/cam.v2/name_[12]_(20150102-030405).binS")
        << "only the file-name part is cut at its dot";
    // The extension is replaced by .binS, or .binS is appended when there is none.
    EXPECT_EQ(EventAudioName("ev/motion.bin"), "ev/motion.binS");
    EXPECT_EQ(EventAudioName("ev.d/motion"), "ev.d/motion.binS");
    EXPECT_EQ(RegularSegmentName(std::string(1100, 'a') + ".bin", 1, t, ".bin"), "") << "over-long names are refused";
}

TEST_F(RecFileTest, WriterKeepsTheFileValidAtEveryFlushAndTheReaderPlaysItBack) {
    std::string path = file("a.bin");
    RecFileWriter w;
    ASSERT_TRUE(w.open(path));
    EXPECT_EQ(fs::file_size(path), 92u);
    ASSERT_TRUE(w.writeBatch({record(1000, 100, 1), record(1040, 50, 2)}));
    RawHeader h = readRaw(path);
    EXPECT_EQ(h.ver, 2u);
    EXPECT_EQ(h.ts, 1000u);
    EXPECT_EQ(h.last, 1040u);
    // Both records fall in window 1: 116 (16 + 100) plus 66 (16 + 50) bytes.
    EXPECT_EQ(h.idxOff[1], 116u + 66u);
    ASSERT_TRUE(w.writeBatch({record(1080, 300, 3)}));
    w.close();
    // After close: 92 header bytes and records of 116, 66 and 316 bytes; entry 0 now holds the
    // third record's time stamp and size.
    EXPECT_EQ(fs::file_size(path), 92u + 116 + 66 + 316);
    h = readRaw(path);
    EXPECT_EQ(h.idxTs[0], 1080u);
    EXPECT_EQ(h.idxOff[0], 316u);

    RecFileReader r;
    // Bit 2 alone opens version-2 files only, as VersionOneFilesHaveNoIndex shows.
    ASSERT_TRUE(r.open(path, 1u << 2));
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    while (r.next() == RecFileReader::Next::Record) {
        seen.emplace_back(r.timestamp(), r.payloadSize());
        EXPECT_EQ(r.frameInfo()[0], 78);
        EXPECT_EQ(r.frameInfo()[4], 3) << "bytes other than length and time are recorded as received";
    }
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 100}, {1040, 50}, {1080, 300}}));
    // LastTS - TS: 1080 - 1000.
    EXPECT_EQ(RecFileLength(path), 80u);
}

// A record every 10 s from 0 to 400 s: index entry 1 ends at 170 s, entry 2
// at 350 s, entries 3 to 9 at the last record (400 s).
TEST_F(RecFileTest, SeekByIndexLandsOnTheWindowAfterTheTarget) {
    std::string path = file("seek.bin");
    RecFileWriter w;
    ASSERT_TRUE(w.open(path));
    std::vector<std::vector<uint8_t>> batch;
    // 41 records of 24 bytes each.
    for (uint32_t t = 0; t <= 400000; t += 10000) batch.push_back(record(t, 8));
    ASSERT_TRUE(w.writeBatch(batch));
    w.close();
    const RawHeader h = readRaw(path);
    ASSERT_EQ(h.idxTs[1], 170000u);
    ASSERT_EQ(h.idxTs[2], 350000u);
    ASSERT_EQ(h.idxTs[9], 400000u);

    // The same file with entry 1's offset past its end.
    const std::string damaged = file("seek-damaged.bin");
    fs::copy_file(path, damaged);
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t past = static_cast<uint32_t>(fs::file_size(path));
        const unsigned char le[4] = {uint8_t(past), uint8_t(past >> 8), uint8_t(past >> 16), uint8_t(past >> 24)};
        // Byte 12 + 8*1 + 4 is entry 1's offset; the whole file size is past the records' end
        // because offsets leave out the 92-byte header.
        f.seekp(12 + 8 * 1 + 4);
        f.write(reinterpret_cast<const char*>(le), 4);
    }

    struct Case {
        const char* what;
        const std::string* file;
        uint32_t target;
        uint32_t first;  // the time stamp of the first record read after the seek
    } cases[] = {
        {"before the first entry", &path, 100000, 0},
        {"exactly at entry 1's time stamp: its record is still ahead", &path, 170000, 0},
        {"between entries 1 and 2", &path, 200000, 180000},
        {"between entries 2 and 3", &path, 360000, 360000},
        {"exactly at the last entry's time stamp", &path, 400000, 0},
        {"past the last entry", &path, 500000, 0},
        {"an offset past the file's end", &damaged, 200000, 0},
    };
    // A seek goes to the end of the last entry whose time stamp lies strictly below the target:
    // 200000 uses entry 1 (170000), so reading resumes at 180000, and 360000 uses entry 2
    // (350000). With no entry below the target, a target at or past the last time stamp, or an
    // offset beyond the file, reading starts at the first record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecFileReader r;
        ASSERT_TRUE(r.open(*c.file, 1u << 2));
        r.seekByIndex(c.target);
        ASSERT_EQ(r.next(), RecFileReader::Next::Record);
        EXPECT_EQ(r.timestamp(), c.first);
    }
}

TEST_F(RecFileTest, DamagedFilesEndPlaybackCleanly) {
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file(name);
    };
    // A valid header followed by a record claiming a huge payload.
    RecFileHeader hdr;
    hdr.TS = 1;
    hdr.LastTS = 9;
    std::vector<uint8_t> bytes(92);
    hdr.serialize(bytes.data());
    auto huge = record(5, 4);
    // The length field claims 0x7FFFFFFF payload bytes where only 4 follow.
    SetFrameInfoPayloadLength(huge.data(), 0x7FFFFFFF);
    std::vector<uint8_t> hugeFile = bytes;
    hugeFile.insert(hugeFile.end(), huge.begin(), huge.end());
    std::vector<uint8_t> truncated = bytes;
    auto ok = record(5, 100);
    // Only 60 of the record's 116 bytes.
    truncated.insert(truncated.end(), ok.begin(), ok.begin() + 60);
    std::vector<uint8_t> zeroLen = bytes;
    auto zero = record(5, 0);
    zeroLen.insert(zeroLen.end(), zero.begin(), zero.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        bool opens;
        RecFileReader::Next first;
    } cases[] = {
        {"huge.bin", hugeFile, true, RecFileReader::Next::Damaged},
        {"trunc.bin", truncated, true, RecFileReader::Next::Damaged},
        {"zero.bin", zeroLen, true, RecFileReader::Next::Damaged},
        {"empty.bin", bytes, true, RecFileReader::Next::End},
        {"short.bin", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), false, RecFileReader::Next::End},
        {"v7.bin", std::vector<uint8_t>{7, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}, false, RecFileReader::Next::End},
    };
    for (const auto& c : cases) {
        std::string p = write(c.name, c.content);
        RecFileReader r;
        // Both bits set, version 1 is accepted too, so the short and v7 files fail for their own
        // reasons.
        ASSERT_EQ(r.open(p, (1u << 1) | (1u << 2)), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(r.next(), c.first) << c.name;
        }
    }
    EXPECT_EQ(RecFileLength(file("short.bin")), 0u) << "shorter than its header";
    EXPECT_EQ(RecFileLength(file("v7.bin")), 0u) << "another version";
    EXPECT_EQ(RecFileLength(file("missing.bin")), 0u);
    // empty.bin spans 9 - 1 = 8 ticks though it holds no record; a failed open gives 0.
    EXPECT_EQ(RecFileLength(file("empty.bin")), 8u);
}

TEST_F(RecFileTest, LengthIsTheTickSpanUnlessNoRecordingCanBeThatLong) {
    // Headers as a writer leaves them, a wrap of the 32-bit tick included,
    // and damaged ones whose last time stamp lies just below the first.
    struct Case {
        const char* name;
        uint32_t ver, ts, last, length;
    } cases[] = {
        {"plain", 2, 1000, 61000, 60000},
        {"empty", 2, 5, 5, 0},
        {"wrap", 2, 0xFFFFF000u, 0x00001000u, 0x2000u},
        {"wrapV1", 1, 0xFFFFFF00u, 0x00000100u, 0x200u},
        {"longest", 2, 7, 7 + 0x7FFFFFFFu, 0x7FFFFFFFu},
        {"halfTick", 2, 7, 7 + 0x80000000u, 0},
        {"lastBelowFirst", 2, 100, 50, 0},
        {"tickJump", 2, 1, 0, 0},
        {"lastBelowFirstV1", 1, 100, 99, 0},
    };
    // The span is LastTS - TS modulo 2^32, so 0xFFFFF000 to 0x1000 gives 0x2000; a difference of
    // 0x80000000 or more, as when last lies just below first, gives 0.
    for (const auto& c : cases) {
        // A version-1 header is 16 bytes, so the serialized 92-byte header is cut to that prefix.
        std::vector<uint8_t> bytes(c.ver == 1 ? 16 : 92);
        RecFileHeader h;
        h.Ver = c.ver;
        h.TS = c.ts;
        h.LastTS = c.last;
        uint8_t full[92];
        h.serialize(full);
        std::copy(full, full + bytes.size(), bytes.begin());
        std::string p = file(c.name);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        EXPECT_EQ(RecFileLength(p), c.length) << c.name;
    }
}

TEST_F(RecFileTest, VersionOneFilesHaveNoIndex) {
    // Version 1, first 10, last 110, four zero bytes, and the record straight after.
    std::vector<uint8_t> v1 = {1, 0, 0, 0, 10, 0, 0, 0, 110, 0, 0, 0, 0, 0, 0, 0};
    auto rec = record(10, 5);
    v1.insert(v1.end(), rec.begin(), rec.end());
    std::ofstream(file("v1.bin"), std::ios::binary).write(reinterpret_cast<const char*>(v1.data()), v1.size());
    RecFileReader r;
    EXPECT_FALSE(r.open(file("v1.bin"), 1u << 2)) << "the audio player reads version 2 only";
    ASSERT_TRUE(r.open(file("v1.bin"), (1u << 1) | (1u << 2)));
    EXPECT_EQ(r.version(), 1u);
    ASSERT_EQ(r.next(), RecFileReader::Next::Record);
    EXPECT_EQ(r.payloadSize(), 5u);
    EXPECT_EQ(r.next(), RecFileReader::Next::End);
    // 110 - 10.
    EXPECT_EQ(RecFileLength(file("v1.bin")), 100u);
}

TEST_F(RecFileTest, UnwritableFolderFailsOpen) {
    RecFileWriter w;
    // Open fails when the folder does not exist, and the failed writer then refuses every batch.
    EXPECT_FALSE(w.open(file("no/such/dir/x.bin")));
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.writeBatch({record(1, 1)}));
}
