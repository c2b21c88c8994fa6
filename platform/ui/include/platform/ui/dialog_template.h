// Dialog templates as data: one JSON file per dialog in res/dialogs, named
// by its id (res/dialogs/<id>.json):
//
//   { "id": 32139, "size": [150, 30], "font": ["メイリオ", 8],
//     "caption": "", "style": ["popup", "sysmenu"],
//     "controls": [
//       { "id": 1090, "kind": "static", "text": "Static",
//         "rect": [3, 7, 144, 13], "style": ["center", "vcenter"] } ] }
//
// Sizes and rectangles (x, y, cx, cy) are in dialog units of the template's
// font (dialog_units.h). A control without "id" has id -1 (a label nothing
// refers to).
//
// Dialog styles: "popup" (default), "child", "caption", "sysmenu", "border",
// "modalframe", "resizable".
// Control kinds: static, image (a picture static, "image": resource id), edit,
// button, checkbox, radio, groupbox, combobox, listbox, listview, progress,
// slider, tab, ownerbutton (a button the dialog draws itself), grid,
// datepicker, timepicker, link (text with <a> parts), and any kind a
// module registers (controls.h); "custom" with "class" names a registered kind
// that may not exist yet (it becomes an empty placeholder).
// Control styles: hidden, disabled, default, readonly, password, checked,
// pushlike, group (starts a radio group), center, right, vcenter, nowrap,
// multiline, number, dropdown (editable combo box), report, fullrow, hottrack,
// sunken, multisel (a list that selects several items); "limit": N caps an
// edit's text.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace platform::ui {

struct ControlTemplate {
    int id = -1;
    QString kind;
    QString className;  // "custom" kinds only
    QString text;
    QRect rect;  // dialog units
    bool hidden = false;
    bool disabled = false;
    bool defaultButton = false;
    bool readOnly = false;
    bool password = false;
    bool checked = false;
    int limit = 0;     // edit text limit in characters, 0 = none
    int image = 0;     // picture statics: bitmap or icon resource id
    QStringList style; // every style word, for kinds that read their own

    bool has(const char* word) const { return style.contains(QLatin1String(word)); }
};

struct DialogTemplate {
    int id = 0;
    QSize size;  // dialog units
    QString fontFace;
    int fontPoints = 8;
    QString caption;
    QStringList style;
    std::vector<ControlTemplate> controls;

    bool has(const char* word) const { return style.contains(QLatin1String(word)); }
    const ControlTemplate* control(int controlId) const;
};

// Parses one template; on failure returns nothing and says why in *error.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error = nullptr);
// Loads res/dialogs/<id>.json from the resource folder (resources.h).
std::optional<DialogTemplate> LoadDialogTemplate(int id, QString* error = nullptr);

}  // namespace platform::ui
