// The firmware countdown pop-up: its text, its place and that nothing but its
// owner closes it.
#include "devicelist/DlgUpdatingFW.h"
#include "gui_env.h"
#include "platform/sys/string_table.h"
#include "platform/ui/resources.h"

#include <QTest>

using namespace platform::ui;

TEST(UpdatingFirmware, CountsDownCentredAndIgnoresEnterAndEsc) {
    gui_test::App();
    // It loads the dialog template and strings from the source tree, in Japanese, so the exact
    // countdown text can be compared.
    SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
    platform::StringTable::SetThreadUILanguage(platform::kLangJapanese);
    QWidget main;
    main.setGeometry(100, 100, 400, 718);
    main.show();
    CDlgUpdatingFW dlg(&main);
    ASSERT_TRUE(dlg.Create(&main)) << qPrintable(dlg.TemplateError());
    // The text stays empty until SetMessage() puts the remaining seconds into it.
    EXPECT_TRUE(dlg.GetDlgItemText(CDlgUpdatingFW::IDC_MESSAGE).isEmpty());
    dlg.SetMessage(200);
    EXPECT_EQ(dlg.GetDlgItemText(CDlgUpdatingFW::IDC_MESSAGE),
              "ファームウェアを更新しています。\nそのまましばらくお待ちください。\n（残り 200秒）");
    dlg.MoveCenter();
    const QRect m = main.frameGeometry(), own = dlg.frameGeometry();
    // The frame is centred on the owner's frame; each offset is half the difference in size,
    // rounded down.
    EXPECT_EQ(own.left(), m.left() + (m.width() - own.width()) / 2);
    EXPECT_EQ(own.top(), m.top() + (m.height() - own.height()) / 2);
    // Neither key closes it; only DestroyWindow() does.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(&dlg, key);
        EXPECT_TRUE(dlg.isVisible()) << key;
    }
    dlg.DestroyWindow();
    // Restores the language and resource root for later tests.
    platform::StringTable::SetThreadUILanguage(platform::kLangEnglish);
    SetResourceRoot(QString());
}
