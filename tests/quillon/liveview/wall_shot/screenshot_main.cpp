// The wall in its host frame on a real X server, saved as PNGs: the one-tile
// wall of a live camera with its status line and recording banner, the
// sixteen-tile wall with that camera and fifteen empty slots, and the
// one-tile wall of a camera that refused the view password. Exits non-zero
// when a picture is wrong: a text cut or a control out of place, a live
// tile whose picture does not move or a change outside it, no teal gaps, a
// failed camera's tile that shows a picture or no title.
#include "fit_check.h"
#include "wall_fixture.h"

#include "platform/ui/resources.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cstdio>

using namespace walltest;

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "screenshot: %s\n", what);
        ++failures;
    }
}

QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The wall in its host window, shown, with the slot of row 0 not yet
// connected.
struct ShownWall {
    ShownWall() {
        host.view->SetPanelLink(&panel);
        host.move(40, 40);
        host.show();
        host.view->OnInitialUpdate();
    }
    PanelRecorder panel;
    HostWindow host;
};

int Count(const QImage& img, const QRect& r, bool (*pred)(QRgb)) {
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (pred(img.pixel(x, y))) ++n;
    return n;
}
bool Colourful(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 60; }
bool Bright(QRgb c) { return qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) > 160; }

// The camera's picture moves inside its tile and nothing changes outside
// it: shots are taken until one differs inside the tile's picture.
void CheckMoving(QWidget& host, QWidget* view, const QRect& tile, const QRect& video) {
    const QImage first = Grab(host);
    const QPoint at = view->mapTo(&host, QPoint(0, 0));
    QImage later;
    const bool moved = WaitFor([&] {
        later = Grab(host);
        return fit_check::DifferingPixels(first, later, video.translated(at)) > 0;
    }, 10000);
    Check(moved, "the live picture does not move");
    const int inside = fit_check::DifferingPixels(first, later, tile.translated(at));
    const int all = fit_check::DifferingPixels(first, later, later.rect());
    Check(all == inside, "the wall changed outside the live tile");
}

QImage Shoot(QWidget& w, const QString& path) {
    Pump(300);
    const QString problems = fit_check::Report(&w);
    if (!problems.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(problems));
    Check(problems.isEmpty(), "a text is cut or a control lies out of place");
    const QImage shot = Grab(w);
    Check(shot.save(path), "cannot save the PNG");
    std::printf("screenshot saved: %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    return shot;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wall_screenshot out-folder\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
    {
        quillon::test::LiveWorld world;
        if (!world.ok() || !world.startMaster()) return 1;
        quillon::test::WorldCamera* cam = world.startCamera({}, {"--size", "640x360", "--fps", "15"});
        if (!cam) return 1;
        world.addDevice(*cam, 0, QStringLiteral("玄関 Front door"));

        ShownWall wall;
        HostWindow& host = wall.host;
        CVideoWndMgr& m = host.view->GetVideoWndMgr();
        CDevInfo& s = *m.GetDevInfoBy(0);
        Check(s.ConnectDev(0, true) == 0, "no connect");
        // Live, with a statistics line, and recording (the banner).
        Check(WaitFor([&] { return s.IsConnected() && m.GetVideoWndBy(0)->PictureShown(); }, 30000),
              "no picture shown");
        s.m_bManualRec = 1;
        Check(WaitFor([&] { return s.m_bRecording.load(); }, 10000), "not recording");
        host.view->update();

        const QImage one = Shoot(host, out + QStringLiteral("/wall_one_tile.png"));
        const QRect video = m.GetVideoWndBy(0)->VideoRect();
        const QPoint at = host.view->mapTo(&host, QPoint(0, 0));
        Check(Count(one, video.translated(at), Colourful) > video.width() * video.height() / 4,
              "the live tile shows no picture");
        Check(one.pixelColor(at + QPoint(host.view->width() - 1, 5)) == CVideoWndMgr::BackgroundColour(),
              "no teal edge");
        CheckMoving(host, host.view, m.GetVideoWndBy(0)->Rect(), video);

        m.SetMode(16);
        const QImage sixteen = Shoot(host, out + QStringLiteral("/wall_16_tiles.png"));
        const QRect first = m.GetVideoWndBy(0)->Rect();
        Check(sixteen.pixelColor(at + QPoint(first.right() + 1, first.top() + 5)) == CVideoWndMgr::BackgroundColour(),
              "no teal gap");
        CheckMoving(host, host.view, first, m.GetVideoWndBy(0)->VideoRect());
        s.m_bManualRec = 0;
        s.DisconnectDev(0);
    }
    {
        // A camera that refuses the stored view password.
        quillon::test::LiveWorld world;
        if (!world.ok() || !world.startMaster()) return 1;
        quillon::test::WorldCamera* cam = world.startCamera({}, {"--size", "640x360", "--fps", "15"});
        if (!cam) return 1;
        quillon::test::DeviceRow row;
        row.name = QStringLiteral("玄関 Front door");
        row.uid = QString::fromStdString(cam->uid);
        row.password = QStringLiteral("not-the-password");
        world.addDevice(row);

        ShownWall wall;
        HostWindow& host = wall.host;
        CVideoWndMgr& m = host.view->GetVideoWndMgr();
        CDevInfo& s = *m.GetDevInfoBy(0);
        Check(s.ConnectDev(0, true) == 0, "no connect");
        Check(WaitFor([&] { return s.m_nState.load() == DEVSTATE_DISCONNECTED; }, 30000), "the refusal never came");
        host.view->update();
        const QImage failed = Shoot(host, out + QStringLiteral("/wall_failed_camera.png"));
        CVideoWnd* t = m.GetVideoWndBy(0);
        const QPoint at = host.view->mapTo(&host, QPoint(0, 0));
        Check(!t->PictureShown(), "a refused camera's tile shows a picture");
        Check(Count(failed, t->VideoRect().translated(at), Colourful) == 0, "a refused camera's tile shows colours");
        Check(Count(failed, t->TitleRect().translated(at), Bright) > 0, "the tile has no title");
    }
    return failures == 0 ? 0 : 1;
}
