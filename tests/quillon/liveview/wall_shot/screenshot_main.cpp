// The wall in its host frame on a real X server, saved as PNGs: the one-tile
// wall of a live camera with its status line and recording banner, then the
// sixteen-tile wall with that camera and fifteen empty slots. Exits non-zero
// when a picture is plainly wrong (no picture in the live tile, no teal gaps).
#include "wall_fixture.h"

#include "platform/ui/resources.h"

#include <QDir>
#include <QImage>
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

QImage Shoot(QWidget& w, const QString& path) {
    Pump(300);
    const QImage shot = w.grab().toImage();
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

        PanelRecorder panel;
        HostWindow host;
        host.view->SetPanelLink(&panel);
        host.move(40, 40);
        host.show();
        host.view->OnInitialUpdate();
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
        const QColor centre = one.pixelColor(video.center());
        Check(centre != QColor(Qt::black), "the live tile shows no picture");
        Check(one.pixelColor(host.view->width() - 1, 5) == CVideoWndMgr::BackgroundColour(), "no teal edge");

        m.SetMode(16);
        const QImage sixteen = Shoot(host, out + QStringLiteral("/wall_16_tiles.png"));
        const QRect first = m.GetVideoWndBy(0)->Rect();
        Check(sixteen.pixelColor(first.right() + 1, first.top() + 5) == CVideoWndMgr::BackgroundColour(),
              "no teal gap");
        s.m_bManualRec = 0;
        s.DisconnectDev(0);
    }
    return failures == 0 ? 0 : 1;
}
