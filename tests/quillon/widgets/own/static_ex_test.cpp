#include "widgets/StaticEx.h"

#include "gui_env.h"

#include <QPainter>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

const QColor kSentinel(10, 200, 30);  // what was on screen before

QImage render(CStaticEx& s) {
    QImage img(s.size(), QImage::Format_ARGB32);
    img.fill(kSentinel);
    s.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

std::shared_ptr<const QImage> solid(QColor c, QSize size = QSize(8, 6)) {
    auto img = std::make_shared<QImage>(size, QImage::Format_ARGB32);
    img->fill(c);
    return img;
}

class CountingSurface : public CStaticEx {
public:
    using CStaticEx::CStaticEx;
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        CStaticEx::paintEvent(e);
    }
};

}  // namespace

TEST(StaticEx, ErasesAndPaintsAsTheFlagAndThePictureSay) {
    gui_test::App();
    const QBrush outside(QColor(0, 0, 255));
    // A picture whose right half is transparent shows whether anything was
    // filled beneath it.
    auto halfClear = std::make_shared<QImage>(QSize(8, 6), QImage::Format_ARGB32);
    halfClear->fill(Qt::transparent);
    QPainter(halfClear.get()).fillRect(0, 0, 4, 6, Qt::red);

    struct Case {
        int erase;
        bool withOutside;
        bool withPicture;
        QColor left, right;
    } cases[] = {
        {0, false, false, kSentinel, kSentinel},          // nothing painted: video keeps its frame
        {1, false, false, Qt::black, Qt::black},          // own brush
        {1, true, false, QColor(0, 0, 255), QColor(0, 0, 255)},  // outside brush first
        {1, false, true, Qt::red, kSentinel},             // with a picture nothing is filled
        {0, true, true, Qt::red, kSentinel},
    };
    for (const Case& c : cases) {
        CStaticEx s(platform::ui::RGB(0, 0, 0), c.withOutside ? &outside : nullptr);
        s.resize(80, 60);
        s.m_bEraseBkgnd = c.erase;
        if (c.withPicture) s.publishFrame(halfClear);
        QImage img = render(s);
        EXPECT_EQ(img.pixelColor(10, 30), c.left) << c.erase << c.withOutside << c.withPicture;
        EXPECT_EQ(img.pixelColor(70, 30), c.right) << c.erase << c.withOutside << c.withPicture;
    }
}

TEST(StaticEx, PicturesAreScaledIntoTheWholeSurfaceAndCanBeDropped) {
    gui_test::App();
    CStaticEx s(platform::ui::RGB(0, 0, 0), nullptr);
    s.resize(64, 48);
    s.m_bEraseBkgnd = 1;
    s.publishFrame(solid(Qt::white, QSize(2, 2)));
    QImage img = render(s);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(63, 47), QColor(Qt::white));
    s.dropPicture();
    EXPECT_EQ(s.picture(), nullptr);
    EXPECT_EQ(render(s).pixelColor(32, 24), QColor(Qt::black));
}

TEST(StaticEx, FramesFromLibraryThreadsRepaintOnTheGuiThreadNewestFirst) {
    gui_test::App();
    CountingSurface s(platform::ui::RGB(0, 0, 0), nullptr);
    s.resize(32, 24);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    QCoreApplication::processEvents();
    const int before = s.paints;

    std::shared_ptr<const QImage> last;
    std::atomic<bool> done{false};
    std::thread sink([&] {
        for (int i = 0; i < 200; ++i) {
            auto f = solid(QColor(i, 0, 0));
            if (i == 199) last = f;
            s.publishFrame(f);
            s.m_bEraseBkgnd = 0;
        }
        done = true;
    });
    // The GUI keeps painting while frames arrive.
    while (!done) QCoreApplication::processEvents();
    sink.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.paints > before; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.picture(), last) << "the newest frame replaces the ones not yet shown";
    EXPECT_LT(s.paints - before, 200) << "repaints are coalesced, not one per frame";
}
