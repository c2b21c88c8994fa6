#include "liveview/frame_pool.h"
#include "pivrel.h"

#include <gtest/gtest.h>

using liveview::FramePool;

TEST(FramePoolTest, ImagesLeaveTheConverterRoomBehindEveryRow) {
    for (int w : {1, 97, 1920}) {
        const QImage image = liveview::MakeConversionImage(w, 3);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_GE(image.bytesPerLine(), w * 4 + PIVREL_RGB32_ROW_SLACK);
    }
    EXPECT_TRUE(liveview::MakeConversionImage(0, 10).isNull());
    EXPECT_TRUE(liveview::MakeConversionImage(16385, 1).isNull());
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
