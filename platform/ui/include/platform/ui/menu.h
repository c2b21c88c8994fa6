// Menus from data: res/menus/<id>.json holds a menu's items, each with a
// command id, its text per language id (the current UI language's text, else
// the English one, else any), a separator, a check mark or a greyed state:
//
//   { "id": 300, "items": [
//       { "popup": { "1033": "Menu" }, "items": [
//           { "id": 321, "text": { "1033": "Playback", "1041": "再生" } },
//           { "separator": true },
//           { "id": 322, "text": { "1033": "Browse Snapshots" }, "checked": true } ] } ] }
//
// Shown as a pop-up at a screen point, the chosen item's command is posted to
// the owner window as WM_COMMAND (or returned with TPM_RETURNCMD). Before it
// shows, each item's state is brought up to date by an update request to the
// owner (cmd_ui.h).
//
//   CMenu menu;
//   if (menu.LoadMenu(300)) menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN, pt.x(), pt.y(), this);
#pragma once

#include "platform/ui/wnd.h"

#include <QByteArray>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QAction;

namespace platform::ui {

constexpr unsigned MF_BYCOMMAND = 0x0000;
constexpr unsigned MF_BYPOSITION = 0x0400;
constexpr unsigned MF_ENABLED = 0x0000;
constexpr unsigned MF_GRAYED = 0x0001;
constexpr unsigned MF_DISABLED = 0x0002;
constexpr unsigned MF_UNCHECKED = 0x0000;
constexpr unsigned MF_CHECKED = 0x0008;
constexpr unsigned MF_STRING = 0x0000;
constexpr unsigned MF_SEPARATOR = 0x0800;
constexpr unsigned kMenuItemMissing = 0xFFFFFFFFu;

constexpr unsigned TPM_LEFTALIGN = 0x0000;
constexpr unsigned TPM_RIGHTBUTTON = 0x0002;
constexpr unsigned TPM_RETURNCMD = 0x0100;

class CMenu {
public:
    CMenu();
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Loads res/menus/<id>.json in the current UI language (again, when
    // loaded already); false, saying why in LastError, when it is missing
    // or malformed.
    bool LoadMenu(unsigned id);
    // Parses a menu resource's text (tests, LoadMenu).
    bool LoadMenuFromJson(const QByteArray& json);
    bool CreatePopupMenu();
    bool AppendMenu(unsigned flags, int id = 0, const QString& text = QString());
    void DestroyMenu();
    const QString& LastError() const { return error_; }

    // The pop-up at a position, owned by this menu; null when none.
    CMenu* GetSubMenu(int pos) const;
    int GetMenuItemCount() const;
    // The command id at a position: 0 for a separator, -1 for a pop-up or no
    // item.
    int GetMenuItemID(int pos) const;
    QString GetMenuString(unsigned idOrPos, unsigned flags) const;
    // Return the previous state (MF_CHECKED / MF_GRAYED), or
    // kMenuItemMissing when there is no such item.
    unsigned CheckMenuItem(unsigned idOrPos, unsigned check);
    unsigned EnableMenuItem(unsigned idOrPos, unsigned enable);
    unsigned GetMenuState(unsigned idOrPos, unsigned flags) const;

    // Shows the menu at (x, y) in screen coordinates until the user chooses
    // or dismisses it. Without TPM_RETURNCMD the choice is posted to owner as
    // WM_COMMAND and the result is non-zero when something was chosen; with
    // it, the result is the chosen id (0 for none).
    int TrackPopupMenu(unsigned flags, int x, int y, CWnd* owner);

    QMenu* Menu() const { return menu_; }

private:
    explicit CMenu(QMenu* borrowed);
    QAction* find(unsigned idOrPos, unsigned flags) const;
    void adopt(QMenu* m);

    QPointer<QMenu> menu_;
    std::unique_ptr<QMenu> owned_;
    std::vector<std::unique_ptr<CMenu>> subs_;
    QString error_;
};

}  // namespace platform::ui
