/*
 * Tests JSON dialog templates and their mapping to pixels. It covers parsing of ids, sizes, fonts
 * and per-control style flags, and the refusal of malformed templates with a reason that names the
 * fault. It also covers MulDiv rounding and the conversion of dialog units through the base units
 * of the mapped dialog font.
 */
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"

#include "gui_env.h"

#include <QFontInfo>

using namespace platform::ui;

TEST(DialogTemplate, ParsesControlsAndStyles) {
    // Style words become flags on each control (default, hidden, disabled, password, readonly),
    // while others such as center stay queryable through has().
    auto t = ParseDialogTemplate(R"({"id": 5, "size": [150, 30], "font": ["メイリオ", 8], "caption": "c",
        "style": ["popup", "sysmenu"],
        "controls": [
          {"id": 1090, "kind": "static", "text": "Static", "rect": [3, 7, 144, 13], "style": ["center", "vcenter"]},
          {"id": 191, "kind": "button", "text": "保存", "rect": [1, 2, 3, 4], "style": ["default", "hidden", "disabled"]},
          {"id": 225, "kind": "edit", "rect": [1, 2, 3, 4], "style": ["password", "readonly"], "limit": 15},
          {"kind": "static", "text": "label", "rect": [0, 0, 1, 1]},
          {"kind": "static", "text": "label 2", "rect": [0, 0, 1, 1]}]})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, 5);
    EXPECT_EQ(t->size, QSize(150, 30));
    EXPECT_EQ(t->fontFace, QStringLiteral("メイリオ"));
    EXPECT_EQ(t->fontPoints, 8);
    ASSERT_EQ(t->controls.size(), 5u);
    const ControlTemplate* tip = t->control(1090);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->rect, QRect(3, 7, 144, 13));
    EXPECT_TRUE(tip->has("center"));
    EXPECT_FALSE(tip->hidden);
    const ControlTemplate* save = t->control(191);
    EXPECT_TRUE(save->defaultButton && save->hidden && save->disabled);
    EXPECT_EQ(save->text, QStringLiteral("保存"));
    const ControlTemplate* pwd = t->control(225);
    EXPECT_TRUE(pwd->password && pwd->readOnly);
    EXPECT_EQ(pwd->limit, 15);
    // Two labels without an id show that these controls get -1 and are exempt from the repeated-id
    // refusal.
    EXPECT_EQ(t->controls[3].id, -1) << "labels without id may repeat";
}

TEST(DialogTemplate, RefusesBrokenTemplatesWithAReason) {
    struct Case {
        const char* json;
        const char* why;
    } cases[] = {
        {"[1, 2]", "not a JSON object"},
        {R"({"id": 1})", "size"},
        {R"({"id": 1, "size": [1, 1], "style": ["popup", "fancy"]})", "fancy"},
        {R"({"id": 1, "size": [1, 1], "controls": [{"id": 3, "kind": "edit", "rect": [1, 2, 3]}]})", "rect"},
        {R"({"id": 1, "size": [1, 1], "controls": [{"id": 3, "kind": "edit", "rect": [1, 2, 3, -4]}]})", "rect"},
        {R"({"id": 1, "size": [1, 1], "controls": [{"id": 3, "rect": [1, 2, 3, 4]}]})", "no kind"},
        {R"({"id": 1, "size": [1, 1], "controls": [{"id": 3, "kind": "edit", "rect": [1, 2, 3, 4], "style": ["hiden"]}]})", "hiden"},
        {R"({"id": 1, "size": [1, 1], "controls": [{"id": 3, "kind": "edit", "rect": [1, 2, 3, 4]},
                                                   {"id": 3, "kind": "static", "rect": [1, 2, 3, 4]}]})", "twice"},
    };
    // Each case must fail, and the reason must contain the given word, such as the unknown style
    // name or "twice" for a repeated id.
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(ParseDialogTemplate(c.json, &why)) << c.json;
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.json << " -> " << why.toStdString();
    }
}

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    EXPECT_EQ(MulDiv(150, 6, 4), 225);
    EXPECT_EQ(MulDiv(7, 6, 4), 11);    // 10.5 -> 11
    EXPECT_EQ(MulDiv(-7, 6, 4), -11);
    EXPECT_EQ(MulDiv(13, 15, 8), 24);  // 24.375
    EXPECT_EQ(MulDiv(8, 96, 72), 11);  // 8 pt at 96 dpi
    // A zero divisor yields -1 instead of trapping.
    EXPECT_EQ(MulDiv(1, 2, 0), -1);
}

TEST(DialogUnits, DialogFontIsTheInstalledJapaneseFace) {
    // Fonts can only be resolved once a QApplication exists.
    gui_test::App();
    QFont f = DialogFont(QStringLiteral("メイリオ"), 8);
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_EQ(QFontInfo(f).pixelSize(), 11);
    EXPECT_EQ(MapFontFace(QStringLiteral("Arial")), QStringLiteral("Arial"));
    // The base units of Noto Sans CJK JP at 11 pixels: a quarter of 6 pixels
    // across, an eighth of 16 pixels down. A different (fallback) face would
    // measure differently and move every control.
    BaseUnits u = DialogBaseUnits(f);
    EXPECT_EQ(u.cx, 6);
    EXPECT_EQ(u.cy, 16);
    // x is 3*6/4 = 4.5, rounded to 5, and width is 144*6/4 = 216; y is 7*16/8 = 14 and height is
    // 13*16/8 = 26.
    EXPECT_EQ(MapDialogRect(QRect(3, 7, 144, 13), u), QRect(5, 14, 216, 26));
    // 150*6/4 = 225 across and 30*16/8 = 60 down.
    EXPECT_EQ(MapDialogSize(QSize(150, 30), u), QSize(225, 60));
}
