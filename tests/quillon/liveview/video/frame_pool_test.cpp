#include "liveview/frame_pool.h"

#include <gtest/gtest.h>

using liveview::FramePool;

TEST(FramePoolTest, PacksBottomUpBgrIntoTopDownRgb32AtEveryWidth) {
    for (int w = 1; w <= 9; ++w) {
        const int h = 3;
        std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13 + 1);
        QImage dst(w, h, QImage::Format_RGB32);
        ASSERT_TRUE(liveview::PackBgr24BottomUp(src.data(), w, h, dst));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &src[(static_cast<size_t>(h - 1 - y) * w + x) * 3];  // bottom row first
                EXPECT_EQ(dst.pixel(x, y), qRgb(p[2], p[1], p[0])) << w << " " << x << "," << y;
            }
    }
    QImage wrong(4, 4, QImage::Format_RGB32);
    std::vector<uint8_t> src(5 * 4 * 3);
    EXPECT_FALSE(liveview::PackBgr24BottomUp(src.data(), 5, 4, wrong));
}

TEST(FramePoolTest, ReusesImagesNoOneHoldsAndNeverOneThatIsHeld) {
    FramePool pool;
    auto a = pool.acquire(64, 48);
    ASSERT_TRUE(a);
    const uchar* bitsA = a->constBits();
    a.reset();
    auto again = pool.acquire(64, 48);
    EXPECT_EQ(again->constBits(), bitsA);  // no new image for an unchanged size

    const QImage snapshot = *again;  // a holder by implicit sharing
    again.reset();
    auto other = pool.acquire(64, 48);
    EXPECT_NE(other->constBits(), bitsA);
    EXPECT_EQ(pool.size(), 2);

    // All held: the pool refuses instead of growing without bound.
    std::vector<std::shared_ptr<QImage>> held{other};
    while (auto more = pool.acquire(64, 48)) held.push_back(more);
    EXPECT_EQ(pool.size(), FramePool::kMaxImages);

    // A new size lets go of the old-size images nobody holds.
    held.clear();
    other.reset();
    auto big = pool.acquire(128, 96);
    EXPECT_EQ(pool.size(), 2);  // the snapshot's image stays until it is dropped
    EXPECT_EQ(snapshot.size(), QSize(64, 48));
}
