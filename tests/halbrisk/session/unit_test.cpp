// Internals of the session family that need no network: the bounded packet
// queue, the command queue's item, fixed-width text fields, the frame
// information record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "halbrisk/frame_info.h"
#include "session/ioctrl_item.h"
#include "session/packet_queue.h"
#include "session/text_field.h"

using namespace halbrisk;

// With a bound of 3, the empty block still takes a slot, so the fourth push is rejected; once
// "one" is popped, "five" fits, and the pops come back in push order.
TEST(PacketQueue, KeepsOrderCopiesBlocksAndDropsWhenFull) {
    PacketQueue q(3);
    std::vector<uint8_t> out;
    EXPECT_FALSE(q.pop(out));
    char a[] = "one";
    // The pushed length 4 includes the terminating zero, so the popped buffer can be read back as
    // a C string.
    ASSERT_TRUE(q.push(a, 4));
    a[0] = 'X';  // the queue owns a copy
    ASSERT_TRUE(q.push("two", 4));
    ASSERT_TRUE(q.push("", 0));
    EXPECT_FALSE(q.push("four", 5));
    EXPECT_EQ(q.size(), 3u);
    ASSERT_TRUE(q.pop(out));
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "one");
    ASSERT_TRUE(q.push("five", 5));  // room again after a pop
    ASSERT_TRUE(q.pop(out));
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "two");
    ASSERT_TRUE(q.pop(out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(q.pop(out));
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "five");
    EXPECT_FALSE(q.pop(out));
    // The push result is ignored here; the point is that clear drops whatever is queued, leaving
    // size 0 and room to push again.
    q.push("x", 1);
    q.clear();
    EXPECT_EQ(q.size(), 0u);
    EXPECT_FALSE(q.pop(out));
    EXPECT_TRUE(q.push("y", 1));
}

// 4 producers push 2000 values each, 8000 in all, against a bound of 256, so drops are expected;
// only accepted pushes must all be popped.
TEST(PacketQueue, DefaultBoundIs256AndConcurrentUseLosesNothingAccepted) {
    PacketQueue q;
    EXPECT_EQ(q.capacity(), 256u);
    std::atomic<int> accepted{0}, popped{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        std::vector<uint8_t> out;
        // Checking size after done stops the consumer from leaving while accepted packets are
        // still queued, which would make popped fall short of accepted.
        while (!done.load() || q.size() > 0)
            if (q.pop(out)) ++popped;
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each producer's values are distinct, for example t=2 and i=5 give 20005.
                uint32_t v = t * 10000 + i;
                if (q.push(&v, sizeof v)) ++accepted;
            }
        });
    for (auto& p : producers) p.join();
    done = true;
    consumer.join();
    EXPECT_EQ(accepted.load(), popped.load());
}

// The 12-byte head is four zero bytes, then the type 0x391 as 91 03 00 00, then the size 3 as 03
// 00 00 00; a 1024-byte data field follows, making 1036.
TEST(IOCtrlSendItem, LayoutIsLittleEndianAnd1036Bytes) {
    const uint8_t data[3] = {7, 8, 9};
    auto item = encodeIOCtrlSendItem(0x391, data, 3);
    ASSERT_EQ(item.size(), 1036u);
    const uint8_t head[12] = {0, 0, 0, 0, 0x91, 0x03, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(item.data(), head, 12));
    EXPECT_EQ(item[12], 7);
    EXPECT_EQ(item[14], 9);
    // The byte after the three data bytes is zero, so the unused part of the data field is
    // cleared.
    EXPECT_EQ(item[15], 0);
    IOCtrlSendItemView view;
    ASSERT_TRUE(decodeIOCtrlSendItem(item, view));
    EXPECT_EQ(view.ioType, 0x391u);
    EXPECT_EQ(view.size, 3u);

    // Oversized data is cut to the item's data field; a block of another
    // size is not an item.
    std::vector<uint8_t> big(5000, 1);
    // 5000 bytes are cut to 1024, the 1036-byte item less its 12-byte head.
    auto cut = encodeIOCtrlSendItem(1, big.data(), 5000);
    ASSERT_TRUE(decodeIOCtrlSendItem(cut, view));
    EXPECT_EQ(view.size, 1024u);
    // At 1035 bytes the block is not an item, because decoding accepts only the exact item size.
    cut.pop_back();
    EXPECT_FALSE(decodeIOCtrlSendItem(cut, view));
}

TEST(IOCtrlSendItem, ManagedTypesAreTheSixStartsAndStops) {
    // The values just outside the set, such as 0x1FE below 0x1FF, are checked as unmanaged.
    for (uint32_t t : {0x1FFu, 0x2FFu, 0x300u, 0x301u, 0x350u, 0x351u}) EXPECT_TRUE(isManagedIOType(t)) << t;
    for (uint32_t t : {0x32Au, 0x391u, 0x392u, 0x1002u, 0u, 0x1FEu}) EXPECT_FALSE(isManagedIOType(t)) << t;
}

TEST(TextField, CutsAtWidthLessOneOnAWholeCharacterAndTerminates) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const std::string a23(23, 'a');
    const Case cases[] = {
        {"", ""},
        {"ABCD-123456-XYZ", "ABCD-123456-XYZ"},
        {a23, a23},
        {a23 + "b", a23},
        {std::string(100, 'c'), std::string(23, 'c')},
        // 22 ASCII bytes then a 3-byte character: it does not fit whole.
        {std::string(22, 'd') + "\xE3\x81\x82", std::string(22, 'd')},
        // 20 ASCII bytes then a 3-byte character: exactly 23 bytes.
        {std::string(20, 'e') + "\xE3\x81\x82" + "z", std::string(20, 'e') + "\xE3\x81\x82"},
    };
    for (const auto& c : cases) {
        char field[24];
        // Prefilling with 'Q' lets the check below catch any byte after the text that was not
        // zeroed.
        std::memset(field, 'Q', sizeof field);
        copyTextField(field, sizeof field, c.in.c_str());
        EXPECT_EQ(std::string(field), c.expected) << c.in;
        for (size_t i = c.expected.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;
    }
    char field[24];
    std::memset(field, 'Q', sizeof field);
    // A null source yields an empty, terminated field.
    copyTextField(field, sizeof field, nullptr);
    EXPECT_EQ(field[0], 0);
}

TEST(FrameInfo, ReadsAndWritesFieldByFieldLittleEndian) {
    // Bytes 8 to 11 read little-endian give 0x40302010 and bytes 12 to 15 give 0x12345678; the
    // write must reproduce all 16 bytes, including those no read checks.
    const uint8_t wire[16] = {0x4E, 0x00, 0x01, 0x09, 0x03, 0xAA, 0xBB, 0xCC,
                              0x10, 0x20, 0x30, 0x40, 0x78, 0x56, 0x34, 0x12};
    tagAVFrameInfo info;
    hbReadAVFrameInfo(wire, &info);
    EXPECT_EQ(info.codec_id, MEDIA_CODEC_VIDEO_H264);
    EXPECT_EQ(info.flags, AV_FRAME_FLAG_KEY);
    EXPECT_EQ(info.cam_index, 9);
    EXPECT_EQ(info.onlineNum, 3);
    EXPECT_EQ(info.reserve2, 0x40302010u);
    EXPECT_EQ(info.timestamp, 0x12345678u);
    uint8_t back[16];
    hbWriteAVFrameInfo(&info, back);
    EXPECT_EQ(0, std::memcmp(wire, back, 16));
}
