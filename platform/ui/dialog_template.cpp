/*
 * Loads dialog templates from JSON files named by id under the resource root and checks them into
 * DialogTemplate and ControlTemplate values. Parsing stops at the first problem, returns nullopt
 * and writes the reason to error when one is given. Style words are checked against fixed lists,
 * and the per-control flags are derived from them.
 */
#include "platform/ui/dialog_template.h"

#include "platform/ui/resources.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace platform::ui {

namespace {

// Only these words are accepted as styles. Any other word rejects the whole template.
const QStringList kDialogStyles = {"popup", "child", "caption", "sysmenu", "border", "modalframe", "resizable"};
const QStringList kControlStyles = {"hidden",  "disabled", "default", "readonly", "password", "checked",
                                    "pushlike", "group",   "center",  "right",    "vcenter",  "nowrap",
                                    "multiline", "number", "dropdown", "report",  "fullrow",  "hottrack",
                                    "sunken", "multisel"};

bool fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

// All four values must be numbers from 0 to 0x7FFF, read as x, y, width and height.
bool readRect(const QJsonValue& v, QRect* out) {
    QJsonArray a = v.toArray();
    if (a.size() != 4) return false;
    for (const auto& n : a)
        if (!n.isDouble() || n.toInt() < 0 || n.toInt() > 0x7FFF) return false;
    *out = QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    return true;
}

// A missing style gives no styles. A non-string entry reads as an empty word, which no list
// contains, so it fails.
bool readStyles(const QJsonValue& v, const QStringList& known, QStringList* out, QString* bad) {
    if (v.isUndefined()) return true;
    if (!v.isArray()) return false;
    for (const auto& s : v.toArray()) {
        QString word = s.toString();
        if (!known.contains(word)) {
            *bad = word;
            return false;
        }
        out->append(word);
    }
    return true;
}

bool readControl(const QJsonObject& o, ControlTemplate* c, QString* error) {
    // A missing id gives -1. Such controls skip the duplicate check.
    c->id = o.value("id").toInt(-1);
    c->kind = o.value("kind").toString();
    c->className = o.value("class").toString();
    c->text = o.value("text").toString();
    c->limit = o.value("limit").toInt(0);
    c->image = o.value("image").toInt(0);
    QString where = QStringLiteral("control %1").arg(c->id);
    if (c->kind.isEmpty()) return fail(error, where + ": no kind");
    if (!readRect(o.value("rect"), &c->rect)) return fail(error, where + ": rect must be [x, y, cx, cy]");
    QString bad;
    if (!readStyles(o.value("style"), kControlStyles, &c->style, &bad))
        return fail(error, where + ": unknown style \"" + bad + "\"");
    // Each boolean flag mirrors the presence of its style word.
    c->hidden = c->has("hidden");
    c->disabled = c->has("disabled");
    c->defaultButton = c->has("default");
    c->readOnly = c->has("readonly");
    c->password = c->has("password");
    c->checked = c->has("checked");
    // This is checked after the styles, so a control with both faults reports the style.
    if (c->limit < 0) return fail(error, where + ": negative limit");
    return true;
}

}  // namespace

// Returns the first control with that id, or nullptr.
const ControlTemplate* DialogTemplate::control(int controlId) const {
    for (const auto& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error) {
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject()) {
        fail(error, QStringLiteral("not a JSON object: ") + pe.errorString());
        return std::nullopt;
    }
    QJsonObject o = doc.object();
    DialogTemplate t;
    t.id = o.value("id").toInt(0);
    QJsonArray size = o.value("size").toArray();
    // Non-numeric entries read as -1 and so fail.
    if (size.size() != 2 || size[0].toInt(-1) < 0 || size[1].toInt(-1) < 0) {
        fail(error, QStringLiteral("size must be [cx, cy]"));
        return std::nullopt;
    }
    t.size = QSize(size[0].toInt(), size[1].toInt());
    QJsonArray font = o.value("font").toArray();
    // The font is read only when exactly two entries are given; a non-integer size falls back to 8
    // points.
    if (font.size() == 2) {
        t.fontFace = font[0].toString();
        t.fontPoints = font[1].toInt(8);
    }
    t.caption = o.value("caption").toString();
    QString bad;
    if (!readStyles(o.value("style"), kDialogStyles, &t.style, &bad)) {
        fail(error, QStringLiteral("unknown dialog style \"") + bad + "\"");
        return std::nullopt;
    }
    // A missing controls array gives no controls. A non-object entry reads as empty and fails with
    // "no kind".
    for (const auto& v : o.value("controls").toArray()) {
        ControlTemplate c;
        if (!readControl(v.toObject(), &c, error)) return std::nullopt;
        // Only non-negative ids must be unique.
        if (c.id >= 0 && t.control(c.id)) {
            fail(error, QStringLiteral("control %1 twice").arg(c.id));
            return std::nullopt;
        }
        t.controls.push_back(std::move(c));
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(int id, QString* error) {
    QFile f(ResourceRoot() + QStringLiteral("/dialogs/%1.json").arg(id));
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("no template %1 at %2").arg(id).arg(f.fileName()));
        return std::nullopt;
    }
    auto t = ParseDialogTemplate(f.readAll(), error);
    // The id inside the file must match the id in its name.
    if (t && t->id != id) {
        fail(error, QStringLiteral("template file %1 holds id %2").arg(id).arg(t->id));
        return std::nullopt;
    }
    return t;
}

}  // namespace platform::ui
