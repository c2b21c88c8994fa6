/*
 * Checks that bitmaps, icons, dialog templates and menus are found by numeric id under the folder
 * given to SetResourceRoot. The first test builds a throwaway root whose images/index.tsv maps ids
 * to files. Some of its rows climb out of the folder, give an absolute path, are malformed or name
 * a missing file, and only the existing in-folder entries may load. The second test points the
 * root at the program's own resource tree and checks the sizes and contents of known ids. Each
 * test clears the root with an empty string at its end.
 */
#include "platform/ui/dialog_template.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"

#include "gui_env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using namespace platform::ui;

TEST(Resources, BitmapsAndIconsAreFoundByIdThroughTheIndex) {
    gui_test::App();
    QTemporaryDir root;
    QDir(root.path()).mkpath("images/assets");
    QImage red(8, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(root.path() + "/images/assets/red.png");
    // Both icon images get id 101 in the index, so LoadIcon must merge them into one icon with two
    // sizes, while LoadBitmap(1) returns the single 8 x 4 red image.
    QImage(16, 16, QImage::Format_ARGB32).save(root.path() + "/images/assets/i16.png");
    QImage(32, 32, QImage::Format_ARGB32).save(root.path() + "/images/assets/i32.png");
    // This file is written outside images/ so that index row 7, which reaches it through ../,
    // points at a real file that must still be refused.
    QImage(4, 4, QImage::Format_RGB32).save(root.path() + "/outside.png");
    QFile index(root.path() + "/images/index.tsv");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // Each row is an id, a tab and a path relative to images/. The # line and the non-numeric
    // "bad" row are not entries, and rows 7, 8 and 9 must yield nothing.
    index.write("# id\tfile\n1\tassets/red.png\n101\tassets/i16.png\n101\tassets/i32.png\n"
                "7\t../outside.png\n8\t/etc/passwd\nbad\tline\n9\tassets/missing.png\n");
    index.close();

    SetResourceRoot(root.path());
    QPixmap p = LoadBitmap(1);
    EXPECT_EQ(p.size(), QSize(8, 4));
    EXPECT_EQ(p.toImage().pixelColor(0, 0), QColor(Qt::red));
    QIcon icon = LoadIcon(101);
    EXPECT_EQ(icon.availableSizes().size(), 2);
    EXPECT_TRUE(LoadBitmap(7).isNull()) << "index entries stay inside the images folder";
    EXPECT_TRUE(LoadBitmap(8).isNull());
    EXPECT_TRUE(LoadBitmap(9).isNull());
    // Id 2 has no index row at all.
    EXPECT_TRUE(LoadBitmap(2).isNull());
    EXPECT_TRUE(LoadIcon(9).isNull());
    SetResourceRoot(QString());
}

TEST(Resources, TheProgramsOwnResourcesLoad) {
    gui_test::App();
    SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
    // The control panel's image buttons: 90 x 61 squares and the 375 x 20 bar,
    // five states each, for every look the panel switches between.
    for (unsigned first : {1529u, 1534u, 1539u, 1574u, 1544u, 1549u, 1579u, 1554u, 1559u})
        for (unsigned s = 0; s < 5; ++s) EXPECT_EQ(LoadBitmap(first + s).size(), QSize(90, 61)) << first + s;
    for (unsigned first : {1569u, 1589u})
        for (unsigned s = 0; s < 5; ++s) EXPECT_EQ(LoadBitmap(first + s).size(), QSize(375, 20)) << first + s;
    for (unsigned id = 301; id <= 316; ++id) EXPECT_FALSE(LoadBitmap(id).isNull()) << id;
    for (unsigned id : {32166u, 32167u, 32169u, 32170u}) EXPECT_FALSE(LoadBitmap(id).isNull()) << id;
    EXPECT_GE(LoadIcon(101).availableSizes().size(), 4);
    EXPECT_FALSE(LoadIcon(102).isNull());
    QString why;
    auto flash = LoadDialogTemplate(32139, &why);
    ASSERT_TRUE(flash) << why.toStdString();
    EXPECT_EQ(flash->size, QSize(150, 30));
    // The control panel's pop-up menu: one pop-up with its four commands.
    CMenu panelMenu;
    // LastError carries the loader's reason when the menu id fails to load.
    ASSERT_TRUE(panelMenu.LoadMenu(300)) << qPrintable(panelMenu.LastError());
    CMenu* popup = panelMenu.GetSubMenu(0);
    ASSERT_TRUE(popup);
    std::vector<int> ids;
    // Ids are collected by position, so the check below covers their order as well as which ids
    // are present.
    for (int pos = 0; pos < popup->GetMenuItemCount(); ++pos) ids.push_back(popup->GetMenuItemID(pos));
    EXPECT_EQ(ids, (std::vector<int>{321, 322, 32779, 32783}));
    SetResourceRoot(QString());
}
