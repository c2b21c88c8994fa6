// Resources looked up by id, the way the program names them: bitmaps and
// icons from res/images, dialog templates from res/dialogs (dialog_template.h)
// and texts from the string tables (platform/sys/string_table.h).
//
// The resource folder is the one given to SetResourceRoot, else $QUILLON_RES,
// else res/ beside the program (the build copies quillon/res there).
//
// Images: res/images/index.tsv lists "id<TAB>file" per line (file relative to
// res/images; '#' starts a comment). A bitmap id has one line; an icon id has
// one line per rendered size.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>

namespace platform::ui {

QString ResourceRoot();
// Points every resource look-up (images, templates, menus and the string
// tables) at another folder and forgets what was cached (tests use fixture
// folders). An empty folder returns to the default.
void SetResourceRoot(const QString& folder);

// The bitmap of a resource id; a null pixmap when the id or its file is
// missing.
QPixmap LoadBitmap(unsigned id);
// The icon of a resource id with every size the index lists; a null icon when
// none loads.
QIcon LoadIcon(unsigned id);

// The text of a string id in the calling thread's UI language, empty when the
// table lacks it.
QString LoadString(uint32_t id);
// A string id kept in a table of the code (an array, a pair) to be loaded
// later: written StrId(N), it is found by the check that every loaded id is in
// the string tables, as LoadString(N) is.
constexpr uint32_t StrId(uint32_t id) { return id; }

}  // namespace platform::ui
