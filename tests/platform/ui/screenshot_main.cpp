// Shows the toolkit's list, grid, pickers and combo with Japanese texts on a
// real X server and saves the screen as a PNG for people to look at. Exits
// non-zero when a control plainly drew nothing.
#include "platform/sys/string_table.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/dialog.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <cstdio>

using namespace platform::ui;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, so Qt has already removed its own options from argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: toolkit_screenshot out.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Creates the output's folder so that saving does not fail on a missing path.
    QDir().mkpath(QFileInfo(out).absolutePath());
    SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/tests/platform/ui/fixtures"));

    CDialog dlg(9003);
    if (!dlg.Create(nullptr)) return 1;
    dlg.move(40, 40);

    auto* list = dlg.DlgItem<CListCtrl>(2001);
    list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    list->InsertColumn(0, QStringLiteral("番号"), LVCFMT_LEFT, 50);
    list->InsertColumn(1, QStringLiteral("カメラ名"), LVCFMT_LEFT, 150);
    const char16_t* names[] = {u"玄関カメラ", u"リビング", u"駐車場"};
    for (int i = 0; i < 3; ++i) {
        list->InsertItem(i, QString::number(i + 1));
        list->SetItemText(i, 1, QString::fromUtf16(names[i]));
    }
    list->SetCheck(0);
    list->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);

    auto* grid = dlg.DlgItem<CGridCtrl>(2002);
    grid->SetRowCount(16);
    grid->SetColumnCount(4);
    grid->SetListMode(true);
    grid->SetSingleRowSelection(true);
    grid->SetBkColor(0xFFFFFF);
    grid->SetGridLines(GVL_VERT);
    grid->SetColumnWidth(0, 20);
    // Column 1 fills the grid's width left after column 0's 20 pixels, both frame sides and a
    // vertical scroll bar's width; columns 2 and 3 are hidden at width 0.
    grid->SetColumnWidth(1, grid->width() - 20 - 2 * grid->frameWidth() -
                                grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid));
    grid->SetColumnWidth(2, 0);
    grid->SetColumnWidth(3, 0);
    for (int r = 0; r < 16; ++r) grid->SetItemText(r, 0, QString::number(r + 1));
    for (int r = 0; r < 3; ++r) grid->SetItemText(r, 1, QString::fromUtf16(names[r]));
    grid->SetSelectedRange(0, 0, 0, 3);
    grid->SetFocusCell(0, 2);

    dlg.DlgItem<CDateTimeCtrl>(2003)->SetTime({2026, 3, 29, 2, 30, 0});
    dlg.DlgItem<CDateTimeCtrl>(2004)->SetTime({2026, 3, 29, 2, 30, 0});
    auto* combo = dlg.DlgItem<CComboBox>(2005);
    combo->AddString(QStringLiteral("すべてのカメラ"));
    combo->AddString(QString::fromUtf16(names[0]));
    combo->SetCurSel(0);
    dlg.SetDlgItemText(2014, QStringLiteral("-12"));
    dlg.activateWindow();

    int failures = 0;
    // The grab waits 800 ms after the loop starts so that the window is shown and painted first.
    QTimer::singleShot(800, &dlg, [&] {
        // A margin of 10 pixels on each side; grabWindow(0, ...) takes that rectangle from the
        // whole screen.
        QRect area = dlg.frameGeometry().adjusted(-10, -10, 10, 10);
        QImage shot = dlg.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (!shot.save(out)) {
            std::fprintf(stderr, "screenshot: cannot save the PNG\n");
            ++failures;
        }
        // Every control shows more than one colour (text on a background).
        for (int id : {2001, 2002, 2003, 2004, 2005}) {
            // Control geometry is relative to the dialog's client area, so shifting by the client
            // top-left minus the shot's origin gives its place in the image.
            QRect r = dlg.GetDlgItem(id)->geometry().translated(dlg.geometry().topLeft() - area.topLeft());
            QSet<QRgb> colours;
            // Samples every second pixel in each direction.
            for (int y = r.top(); y <= r.bottom(); y += 2)
                for (int x = r.left(); x <= r.right(); x += 2) colours.insert(shot.pixel(x, y));
            // Fewer than three colours is taken as a control that drew nothing.
            if (colours.size() < 3) {
                std::fprintf(stderr, "screenshot: control %d drew nothing\n", id);
                ++failures;
            }
        }
        std::printf("screenshot saved: %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
        app.quit();
    });
    app.exec();
    dlg.DestroyWindow();
    SetResourceRoot(QString());
    // Exits 1 if the save failed or any control looked blank.
    return failures == 0 ? 0 : 1;
}
