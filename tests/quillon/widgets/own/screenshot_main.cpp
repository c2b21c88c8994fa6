// Shows the notice over a dialog of image buttons with Japanese texts on a
// real X server and saves what the screen shows as a PNG for people to look
// at. Exits non-zero when the picture is plainly wrong (square corners, no
// black box, no white text).
#include "widgets/ButtonPv.h"
#include "widgets/DlgFlash.h"
#include "fixture_root.h"
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

using namespace platform::ui;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Exit code 2 marks a usage error, apart from 1 for a failed setup or a wrong picture.
    if (argc < 2) {
        std::fprintf(stderr, "usage: widgets_screenshot out.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Makes the output folder so that saving the PNG cannot fail on a missing directory.
    QDir().mkpath(QFileInfo(out).absolutePath());
    // Set up before the panel is created: it points the resource root at the dialog templates and
    // the program's images.
    widgets_test::FixtureRoot root(true);

    CDialog panel(9101);
    if (!panel.Create(nullptr)) return 1;
    panel.move(40, 40);
    // The light grey set here is the colour the check at 650 compares against.
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    panel.setPalette(pal);
    panel.setAutoFillBackground(true);
    struct Look {
        int id;
        unsigned first;
    } looks[] = {{1515, 1529}, {1516, 1534}, {1521, 1554}, {1519, 1579}, {1523, 1569}};
    // The buttons live until after the modal notice and are destroyed at 655 while the panel still
    // exists.
    std::vector<std::unique_ptr<CButtonPv>> buttons;
    for (const Look& l : looks) {
        auto b = std::make_unique<CButtonPv>();
        if (!b->AutoLoad(l.id, &panel)) return 1;
        b->SetStateBitmaps(l.first, l.first + 1, l.first + 2, l.first + 3, l.first + 4);
        buttons.push_back(std::move(b));
    }
    buttons[2]->setEnabled(false);  // shows the disabled look
    panel.activateWindow();
    buttons[0]->setFocus();          // and the focus look

    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "screenshot: %s\n", what);
            ++failures;
        }
    };

    CDlgFlash flash(QStringLiteral("写真の撮影に成功しました。"), 3, &panel);
    // Fires 800 ms into the 3 s notice, while DoModal runs its loop.
    QTimer::singleShot(800, &flash, [&] {
        QRect area = panel.frameGeometry().united(flash.frameGeometry()).adjusted(-20, -20, 20, 20);
        QImage shot = panel.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        check(shot.save(out), "cannot save the PNG");
        // Moves the notice from screen coordinates into the grabbed image, whose origin is area's
        // top-left.
        QRect box = flash.geometry().translated(-area.topLeft());
        QColor corner = shot.pixelColor(box.topLeft());
        QColor inside = shot.pixelColor(box.left() + 6, box.center().y());
        // A round-cut corner shows the light background behind it.
        check(corner.lightness() > 200, "the notice's corner is not cut round");
        check(inside == QColor(Qt::black), "the notice's box is not black");
        int white = 0;
        // Skips 5 px at each side, the margin inside the shape.
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left() + 5; x < box.right() - 5; ++x)
                if (qGray(shot.pixel(x, y)) > 200) ++white;
        check(white > 40, "no white text on the notice");
        QRect first = buttons[0]->geometry().translated(panel.geometry().topLeft() - area.topLeft());
        check(shot.pixelColor(first.center()) != QColor(0xF0, 0xF0, 0xF0), "the image button is not drawn");
        std::printf("screenshot saved: %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
        // Lets the notice close at its next tick so that DoModal returns.
        flash.m_bCloseNow = 1;
    });
    flash.DoModal();
    buttons.clear();
    return failures == 0 ? 0 : 1;
}
