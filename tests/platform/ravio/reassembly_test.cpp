// Reassembly of frames from fragments as a hostile or lossy sender makes
// them: memory follows what arrived, frame numbers wrap.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "channel.h"

using namespace ravio;

namespace {

constexpr size_t kQueue = 64;

struct Sender {
    std::vector<uint8_t> payload;
    wire::Message frag(uint32_t no, uint32_t total, uint16_t index) {
        payload.assign(total, 0);
        for (uint32_t i = 0; i < total; ++i) payload[i] = static_cast<uint8_t>(no * 7 + i);
        wire::Message m;
        m.type = wire::R_MEDIA;
        m.frameNo = no;
        m.total = total;
        m.fragCount = wire::fragmentsFor(total);
        m.fragIndex = index;
        size_t off = static_cast<size_t>(index) * wire::kFragmentData;
        m.data = payload.data() + off;
        m.dataLen = index + 1u < m.fragCount ? wire::kFragmentData : total - off;
        return m;
    }
    void whole(MediaIn& in, uint32_t no, uint32_t total) {
        for (uint16_t i = 0; i < wire::fragmentsFor(total); ++i) in.add(frag(no, total, i), 0, true, kQueue);
    }
};

TEST(Reassembly, CompleteFrameCarriesItsBytes) {
    MediaIn in;
    Sender s;
    s.whole(in, 1, 3000);
    ASSERT_EQ(in.queue.size(), 1u);
    const Frame& f = in.queue.front();
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.actual, 3000);
    ASSERT_EQ(f.data.size(), 3000u);
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(f.data[i], static_cast<uint8_t>(7 + i)) << i;
}

TEST(Reassembly, MissingFragmentsKeepNoPayload) {
    struct Case {
        const char* name;
        std::vector<uint16_t> sent;  // fragment indexes of a 5000-byte frame (5 fragments)
        int32_t actual;
    };
    for (const Case& c : {Case{"middle lost", {0, 1, 3, 4}, 3800}, Case{"first lost", {1, 2, 3, 4}, 3800},
                          Case{"only the last", {4}, 200}, Case{"repeated fragment", {0, 0, 1}, 2400}}) {
        SCOPED_TRACE(c.name);
        MediaIn in;
        Sender s;
        for (uint16_t i : c.sent) in.add(s.frag(1, 5000, i), 0, true, kQueue);
        s.whole(in, 2, 10);  // a newer frame ends the one in progress
        ASSERT_EQ(in.queue.size(), 2u);
        const Frame& f = in.queue.front();
        EXPECT_FALSE(f.complete);
        EXPECT_EQ(f.actual, c.actual);
        EXPECT_EQ(f.expected, 5000);
        EXPECT_TRUE(f.data.empty());
        EXPECT_TRUE(in.queue.back().complete);
    }
}

TEST(Reassembly, FloodOfFirstFragmentsOfHugeFramesStaysSmall) {
    MediaIn in;
    Sender s;
    for (uint32_t no = 1; no <= 500; ++no) {
        in.add(s.frag(no, wire::kMaxVideoFrame, 0), 0, true, kQueue);
        ASSERT_LE(in.assemblyCapacity(), 2 * wire::kFragmentData);
    }
    size_t held = 0;
    for (const Frame& f : in.queue) held += f.data.capacity();
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(in.queue.size(), kQueue);
}

// A handed-out frame's buffer is used again for the next frames, but a
// queued frame never holds much more than its own size: small frames after
// a large one do not each keep a large buffer.
TEST(Reassembly, HandedBackBuffersAreReusedWithinTwiceTheFrame) {
    MediaIn in;
    Sender s;
    s.whole(in, 1, 300000);
    ASSERT_EQ(in.queue.size(), 1u);
    std::vector<uint8_t> big = std::move(in.queue.front().data);
    in.queue.pop_front();
    ASSERT_EQ(big.size(), 300000u);
    const uint8_t* bigBytes = big.data();
    in.recycle(std::move(big));
    struct Case {
        uint32_t no, total;
    };
    for (Case c : {Case{2, 1200}, Case{3, 5000}, Case{4, 1}, Case{5, 250000}, Case{6, 300000}}) {
        SCOPED_TRACE(c.total);
        s.whole(in, c.no, c.total);
        ASSERT_EQ(in.queue.size(), 1u);
        Frame f = std::move(in.queue.front());
        in.queue.pop_front();
        ASSERT_TRUE(f.complete);
        ASSERT_EQ(f.data.size(), c.total);
        EXPECT_LE(f.data.capacity(), 2 * static_cast<size_t>(c.total) + wire::kFragmentData);
        for (uint32_t i = 0; i < c.total; ++i) ASSERT_EQ(f.data[i], static_cast<uint8_t>(c.no * 7 + i)) << i;
        if (c.total >= 250000) {
            EXPECT_EQ(f.data.data(), bigBytes);  // assembled in the handed-back buffer
        }
        in.recycle(std::move(f.data));
    }
}

// A reader that holds several frames at a time hands their buffers back,
// and the next frames are assembled in them, each in one that holds it
// (the network thread and the reader then never allocate for each other);
// what is kept is bounded in count and in bytes.
TEST(Reassembly, SeveralHandedBackBuffersGoRoundWithinTheirBounds) {
    MediaIn in;
    Sender s;
    uint32_t no = 1;
    auto takeAll = [&] {
        std::vector<std::vector<uint8_t>> out;
        while (!in.queue.empty()) {
            out.push_back(std::move(in.queue.front().data));
            in.queue.pop_front();
        }
        return out;
    };
    for (int i = 0; i < 6; ++i) s.whole(in, no++, 1200);
    std::set<const uint8_t*> handedBack;
    for (auto& b : takeAll()) {
        handedBack.insert(b.data());
        in.recycle(std::move(b));
    }
    EXPECT_EQ(in.spareCount(), 6u);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) s.whole(in, no++, 1200);
        for (auto& b : takeAll()) {
            EXPECT_EQ(handedBack.count(b.data()), 1u) << "round " << round << ": a frame took a fresh buffer";
            in.recycle(std::move(b));
        }
    }
    // A frame takes a buffer that holds it rather than the first at hand.
    s.whole(in, no++, 300000);
    auto big = takeAll();
    const uint8_t* bigBytes = big[0].data();
    in.recycle(std::move(big[0]));
    s.whole(in, no++, 1200);
    s.whole(in, no++, 250000);
    auto two = takeAll();
    EXPECT_NE(two[0].data(), bigBytes);
    EXPECT_EQ(two[1].data(), bigBytes);

    // Bounds: a ninth buffer, or bytes past the limit, are let go.
    MediaIn bounded;
    for (size_t i = 0; i < MediaIn::kMaxSpareBuffers + 2; ++i) bounded.recycle(std::vector<uint8_t>(1200));
    EXPECT_EQ(bounded.spareCount(), MediaIn::kMaxSpareBuffers);
    MediaIn byBytes;
    for (int i = 0; i < 4; ++i) byBytes.recycle(std::vector<uint8_t>(wire::kMaxVideoFrame));
    EXPECT_LE(byBytes.spareBytes(), MediaIn::kMaxSpareBytes);
    EXPECT_EQ(byBytes.spareCount(), MediaIn::kMaxSpareBytes / wire::kMaxVideoFrame);
}

TEST(Reassembly, FrameNumbersWrapPastTheTop) {
    MediaIn in;
    Sender s;
    const uint32_t nos[] = {0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2};
    for (uint32_t no : nos) s.whole(in, no, 100);
    s.whole(in, 0xFFFFFFF0u, 100);  // an old number after the wrap: late, dropped
    ASSERT_EQ(in.queue.size(), 4u);
    in.delivered(0xFFFFFFFDu);
    for (uint32_t no : nos) {
        uint32_t missing = 0;
        EXPECT_FALSE(in.takeGap(&missing)) << no;
        EXPECT_EQ(in.queue.front().no, no);
        in.delivered(no);
        in.queue.pop_front();
    }
    // A gap across the wrap is reported once, from the first missing number.
    s.whole(in, 0xFFFFFFFFu - 1, 100);
    s.whole(in, 0xFFFFFFFFu, 100);
    EXPECT_TRUE(in.queue.empty());  // older than frame 2: dropped
    MediaIn fresh;
    fresh.delivered(0xFFFFFFFEu);
    s.whole(fresh, 2, 100);
    uint32_t missing = 0;
    ASSERT_TRUE(fresh.takeGap(&missing));
    EXPECT_EQ(missing, 0xFFFFFFFFu);
    EXPECT_FALSE(fresh.takeGap(&missing));
}

}  // namespace
