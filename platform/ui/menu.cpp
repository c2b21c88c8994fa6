/*
 * Wraps a QMenu that is built from a JSON menu resource or item by item; each command item is a
 * QAction carrying its command id as a dynamic property. An owned menu lives in owned_, while a
 * wrapper made for a sub-menu only borrows it. GetSubMenu caches such wrappers in subs_, and they
 * are dropped whenever the menu is replaced or destroyed. Items are found by position in the top
 * level or by id anywhere in the tree. TrackPopupMenu lets the owner update items before showing
 * the menu, then returns or posts the chosen command.
 */
#include "platform/ui/menu.h"

#include "platform/sys/string_table.h"
#include "platform/ui/cmd_ui.h"
#include "platform/ui/resources.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>

namespace platform::ui {

namespace {

constexpr const char* kCommandId = "platformCommandId";

// A text per language id: the current UI language's, else English, else
// the first one given.
QString textFor(const QJsonValue& v) {
    // Object keys are decimal language ids; a plain string serves every language.
    if (v.isString()) return v.toString();
    QJsonObject o = v.toObject();
    const QString lang = QString::number(platform::StringTable::ThreadUILanguage());
    if (o.contains(lang)) return o.value(lang).toString();
    const QString english = QString::number(platform::kLangEnglish);
    if (o.contains(english)) return o.value(english).toString();
    return o.isEmpty() ? QString() : o.begin().value().toString();
}

// Depth counts pop-up levels from 0, so the top menu and eight nested levels are accepted.
bool fill(QMenu* menu, const QJsonArray& items, QString* error, int depth) {
    if (depth > 8) {
        *error = QStringLiteral("pop-ups nested too deep");
        return false;
    }
    for (const QJsonValue& v : items) {
        QJsonObject o = v.toObject();
        if (o.value("separator").toBool()) {
            menu->addSeparator();
            continue;
        }
        if (o.contains("popup")) {
            QMenu* sub = menu->addMenu(textFor(o.value("popup")));
            if (!fill(sub, o.value("items").toArray(), error, depth + 1)) return false;
            continue;
        }
        const int id = o.value("id").toInt(-1);
        // Ids must fit the 16-bit low word of a WM_COMMAND wParam, and only ids above 0 are
        // treated as commands by collect and TrackPopupMenu.
        if (id <= 0 || id > 0xFFFF) {
            *error = QStringLiteral("an item needs an id from 1 to 65535");
            return false;
        }
        QAction* a = menu->addAction(textFor(o.value("text")));
        a->setProperty(kCommandId, id);
        // Only items marked checked become checkable.
        if (o.value("checked").toBool()) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (o.value("disabled").toBool()) a->setEnabled(false);
    }
    return true;
}

// Gives -1 for a null action or one without an id, as with separators and pop-up entries.
int commandOf(const QAction* a) {
    QVariant v = a ? a->property(kCommandId) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// Walks sub-menus depth-first and gathers only actions whose command id is above 0, so separators
// and pop-up entries are left out.
void collect(QMenu* m, QList<QAction*>& out) {
    for (QAction* a : m->actions()) {
        if (a->menu())
            collect(a->menu(), out);
        else if (commandOf(a) > 0)
            out.append(a);
    }
}

}  // namespace

CMenu::CMenu() = default;
CMenu::CMenu(QMenu* borrowed) : menu_(borrowed) {}
CMenu::~CMenu() = default;

// Cached sub-menu wrappers are cleared first, as they point into the menu being dropped.
void CMenu::adopt(QMenu* m) {
    subs_.clear();
    owned_.reset(m);
    menu_ = m;
}

bool CMenu::LoadMenu(unsigned id) {
    QFile f(ResourceRoot() + QStringLiteral("/menus/%1.json").arg(id));
    if (!f.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("no menu %1 at %2").arg(id).arg(f.fileName());
        return false;
    }
    return LoadMenuFromJson(f.readAll());
}

// On any error the half-built menu is freed, the current one is kept, and error_ holds the reason.
bool CMenu::LoadMenuFromJson(const QByteArray& json) {
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject()) {
        error_ = QStringLiteral("not a JSON object: ") + pe.errorString();
        return false;
    }
    auto menu = std::make_unique<QMenu>();
    if (!fill(menu.get(), doc.object().value("items").toArray(), &error_, 0)) return false;
    error_.clear();
    adopt(menu.release());
    return true;
}

bool CMenu::CreatePopupMenu() {
    adopt(new QMenu);
    return true;
}

// Without a menu from LoadMenu or CreatePopupMenu nothing is added; a separator ignores id and
// text.
bool CMenu::AppendMenu(unsigned flags, int id, const QString& text) {
    if (!menu_) return false;
    if (flags & MF_SEPARATOR) {
        menu_->addSeparator();
        return true;
    }
    QAction* a = menu_->addAction(text);
    a->setProperty(kCommandId, id);
    if (flags & MF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    return true;
}

void CMenu::DestroyMenu() {
    subs_.clear();
    owned_.reset();
    menu_ = nullptr;
}

// The const method caches a wrapper per sub-menu, so repeated calls return the same pointer. That
// pointer stays valid until the menu is replaced or destroyed.
CMenu* CMenu::GetSubMenu(int pos) const {
    if (!menu_ || pos < 0 || pos >= menu_->actions().size()) return nullptr;
    QMenu* sub = menu_->actions().at(pos)->menu();
    if (!sub) return nullptr;
    for (const auto& s : subs_)
        if (s->menu_ == sub) return s.get();
    auto* self = const_cast<CMenu*>(this);
    self->subs_.push_back(std::unique_ptr<CMenu>(new CMenu(sub)));
    return self->subs_.back().get();
}

int CMenu::GetMenuItemCount() const { return menu_ ? static_cast<int>(menu_->actions().size()) : -1; }

int CMenu::GetMenuItemID(int pos) const {
    if (!menu_ || pos < 0 || pos >= menu_->actions().size()) return -1;
    QAction* a = menu_->actions().at(pos);
    if (a->menu()) return -1;
    if (a->isSeparator()) return 0;
    return commandOf(a);
}

// Lookup by position sees only the top level; lookup by id searches the whole tree and takes the
// first match in depth-first order.
QAction* CMenu::find(unsigned idOrPos, unsigned flags) const {
    if (!menu_) return nullptr;
    if (flags & MF_BYPOSITION) {
        const auto actions = menu_->actions();
        return idOrPos < static_cast<unsigned>(actions.size()) ? actions.at(static_cast<int>(idOrPos)) : nullptr;
    }
    QList<QAction*> all;
    collect(menu_, all);
    for (QAction* a : all)
        if (commandOf(a) == static_cast<int>(idOrPos)) return a;
    return nullptr;
}

QString CMenu::GetMenuString(unsigned idOrPos, unsigned flags) const {
    QAction* a = find(idOrPos, flags);
    return a ? a->text() : QString();
}

unsigned CMenu::GetMenuState(unsigned idOrPos, unsigned flags) const {
    QAction* a = find(idOrPos, flags);
    if (!a) return kMenuItemMissing;
    unsigned s = 0;
    if (a->isChecked()) s |= MF_CHECKED;
    if (!a->isEnabled()) s |= MF_GRAYED;
    if (a->isSeparator()) s |= MF_SEPARATOR;
    return s;
}

// The check flags also carry MF_BYPOSITION, which decides how the item is looked up; the item
// becomes checkable even if it was not.
unsigned CMenu::CheckMenuItem(unsigned idOrPos, unsigned check) {
    QAction* a = find(idOrPos, check);
    if (!a) return kMenuItemMissing;
    unsigned previous = a->isChecked() ? MF_CHECKED : MF_UNCHECKED;
    a->setCheckable(true);
    a->setChecked((check & MF_CHECKED) != 0);
    return previous;
}

unsigned CMenu::EnableMenuItem(unsigned idOrPos, unsigned enable) {
    QAction* a = find(idOrPos, enable);
    if (!a) return kMenuItemMissing;
    unsigned previous = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
    a->setEnabled(!(enable & (MF_GRAYED | MF_DISABLED)));
    return previous;
}

// Before the menu shows, each command item is offered to the owner as an update request, so its
// handlers can enable, check or rename it.
int CMenu::TrackPopupMenu(unsigned flags, int x, int y, CWnd* owner) {
    if (!menu_) return 0;
    if (owner) {
        QList<QAction*> items;
        collect(menu_, items);
        for (QAction* a : items) {
            CCmdUI ui(commandOf(a), nullptr, a);
            owner->OnCmdMsg(ui.m_nID, CN_UPDATE_COMMAND_UI, NotifyInfo(&ui));
        }
    }
    // Blocks until an item is chosen or the menu is dismissed, shown at screen point (x, y).
    // Dismissal gives a null action and a result of 0.
    QAction* chosen = menu_->exec(QPoint(x, y));
    const int id = commandOf(chosen);
    if (id <= 0) return 0;
    if (flags & TPM_RETURNCMD) return id;
    // Posting runs the owner's command handler later on the GUI thread, after this call has
    // returned 1.
    if (owner) owner->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), CN_COMMAND));
    return 1;
}

}  // namespace platform::ui
