#include "widgets/StaticEx.h"

#include "gui_env.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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
    // The pictures whole-surface paints showed, each once, in order.
    std::vector<std::shared_ptr<const QImage>> shown;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        auto pic = picture();
        if (pic && e->region().contains(rect()) && (shown.empty() || shown.back() != pic)) shown.push_back(pic);
        CStaticEx::paintEvent(e);
    }
};

// A shown surface with nothing painted since, whose publishers wait for the
// GUI as long as a test may take (a starved GUI thread must not pass for a
// lost picture).
void ShowPatiently(CountingSurface& s) {
    s.SetMaxWait(std::chrono::seconds(30));
    s.resize(32, 24);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    QCoreApplication::processEvents();
}

// Runs the GUI thread's events until done() holds (or 20 s passed).
template <class Done>
bool ProcessUntil(Done&& done) {
    return QTest::qWaitFor(done, 20000);
}

// Waits without running the GUI thread's events (so nothing is painted)
// until done() holds (or 20 s passed).
template <class Done>
bool WaitWithoutEvents(Done&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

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

TEST(StaticEx, PicturesFromALibraryThreadAreEachPaintedOnceInOrder) {
    gui_test::App();
    CountingSurface s(platform::ui::RGB(0, 0, 0), nullptr);
    ShowPatiently(s);

    constexpr int kPictures = 200;
    std::vector<std::shared_ptr<const QImage>> sent;
    for (int i = 0; i < kPictures; ++i) sent.push_back(solid(QColor(i, 0, 0)));
    std::atomic<bool> done{false};
    std::thread sink([&] {
        for (const auto& f : sent) {
            s.publishFrame(f);
            s.m_bEraseBkgnd = 0;
        }
        done = true;
    });
    // The GUI keeps painting while pictures arrive; the sink keeps pace.
    const bool painted = ProcessUntil([&] { return done && !s.shown.empty() && s.shown.back() == sent.back(); });
    sink.join();
    ASSERT_TRUE(painted);
    EXPECT_EQ(s.shown, sent) << "every picture painted, in the order it came";
    EXPECT_EQ(s.m_nPicturesReplaced.load(), 0u);
}

TEST(StaticEx, OnTheGuiThreadTheNewestPictureReplacesThoseNotYetPainted) {
    gui_test::App();
    CountingSurface s(platform::ui::RGB(0, 0, 0), nullptr);
    ShowPatiently(s);
    std::vector<std::shared_ptr<const QImage>> sent;
    for (int i = 0; i < 5; ++i) sent.push_back(solid(QColor(0, 40 * i, 0)));
    // No paint can come in between: publishing here never waits.
    for (const auto& f : sent) s.publishFrame(f);
    EXPECT_EQ(s.picture(), sent.back());
    ASSERT_TRUE(ProcessUntil([&] { return !s.shown.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.shown, std::vector<std::shared_ptr<const QImage>>{sent.back()});
    EXPECT_EQ(s.m_nPicturesReplaced.load(), 4u);
}

TEST(StaticEx, APublisherWaitingForAPaintGoesOnWhenTheSurfaceIsHiddenOrItsPictureDropped) {
    gui_test::App();
    for (const bool hide : {true, false}) {
        CountingSurface s(platform::ui::RGB(0, 0, 0), nullptr);
        ShowPatiently(s);
        std::atomic<int> published{0};
        std::thread sink([&] {
            for (int i = 0; i < 6; ++i) {
                s.publishFrame(solid(QColor(0, 0, 40 * i)));
                ++published;
            }
        });
        // One due and two waiting: the fourth waits for a paint that does
        // not come while this thread runs no events.
        ASSERT_TRUE(WaitWithoutEvents([&] { return published.load() == 3; }));
        if (hide)
            s.hide();
        else
            s.dropPicture();
        // Hidden, nothing waits any more; dropped, there is room again.
        const bool finished = hide ? WaitWithoutEvents([&] { return published.load() == 6; })
                                   : ProcessUntil([&] { return published.load() == 6; });
        sink.join();
        EXPECT_TRUE(finished) << (hide ? "hidden" : "dropped");
        EXPECT_TRUE(s.picture()) << "the pictures after it are kept";
    }
}
