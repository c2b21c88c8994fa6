/*
 * Maps control kind names from dialog templates to a factory that builds the Qt widget and a
 * connector that turns its signals into notification codes sent to a sink. kinds() holds the
 * built-in table; RegisterControlKind adds to it or overrides entries, and FindControlKind reads
 * it. Text and check helpers give one interface over the different Qt widget classes. ControlId
 * reads the id kept in a dynamic property.
 */
#include "platform/ui/controls.h"

#include "platform/ui/combo_box.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/grid_ctrl.h"
#include "platform/ui/link_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

#include <QButtonGroup>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

namespace platform::ui {

namespace {

QWidget* makeStatic(const ControlTemplate& c, QWidget* parent) {
    auto* l = new QLabel(parent);
    // Texts come from tables, users and cameras: never read them as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(c.text);
    // Statics of the designed-for platform wrap words unless told not to.
    l->setWordWrap(!c.has("nowrap"));
    // "center" wins over "right"; vertical alignment is top unless "vcenter" is set.
    Qt::Alignment a = c.has("center") ? Qt::AlignHCenter : c.has("right") ? Qt::AlignRight : Qt::AlignLeft;
    a |= c.has("vcenter") ? Qt::AlignVCenter : Qt::AlignTop;
    l->setAlignment(a);
    if (c.has("sunken")) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

QWidget* makeImage(const ControlTemplate& c, QWidget* parent) {
    auto* l = new QLabel(parent);
    // When no bitmap has this id, the icon with the same id is used at 32x32.
    QPixmap p = LoadBitmap(static_cast<unsigned>(c.image));
    if (p.isNull()) p = LoadIcon(static_cast<unsigned>(c.image)).pixmap(32, 32);
    l->setPixmap(p);
    l->setAlignment(c.has("center") ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QWidget* makeEdit(const ControlTemplate& c, QWidget* parent) {
    if (c.has("multiline")) {
        auto* e = new QPlainTextEdit(parent);
        e->setPlainText(c.text);
        e->setReadOnly(c.readOnly);
        return e;
    }
    auto* e = new QLineEdit(parent);
    e->setText(c.text);
    e->setReadOnly(c.readOnly);
    if (c.password) e->setEchoMode(QLineEdit::Password);
    if (c.limit > 0) e->setMaxLength(c.limit);
    // Accepts only digits, or empty text: signs and separators are refused.
    if (c.has("number")) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    if (c.has("center")) e->setAlignment(Qt::AlignHCenter);
    // When both styles are set, "right" wins because the later setAlignment replaces the first.
    if (c.has("right")) e->setAlignment(Qt::AlignRight);
    return e;
}

QWidget* makeButton(const ControlTemplate& c, QWidget* parent) {
    auto* b = new QPushButton(c.text, parent);
    b->setDefault(c.defaultButton);
    return b;
}

QWidget* makeCheck(const ControlTemplate& c, QWidget* parent) {
    QAbstractButton* b;
    // "pushlike" gives a toggling push button instead of a check box.
    if (c.has("pushlike")) {
        b = new QPushButton(c.text, parent);
        b->setCheckable(true);
    } else {
        b = new QCheckBox(c.text, parent);
    }
    b->setChecked(c.checked);
    return b;
}

QWidget* makeRadio(const ControlTemplate& c, QWidget* parent) {
    auto* r = new QRadioButton(c.text, parent);
    // Radio groups follow the template's "group" marks (the dialog builder
    // puts them into button groups), not the parent widget.
    r->setAutoExclusive(false);
    r->setChecked(c.checked);
    return r;
}

QWidget* makeGroup(const ControlTemplate& c, QWidget* parent) {
    auto* g = new QGroupBox(c.text, parent);
    // A frame drawn behind its sibling controls; it takes no input.
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    g->setFocusPolicy(Qt::NoFocus);
    return g;
}

QWidget* makeList(const ControlTemplate&, QWidget* parent) { return new QListWidget(parent); }

QWidget* makeProgress(const ControlTemplate&, QWidget* parent) {
    auto* p = new QProgressBar(parent);
    // Shows only the bar, with no percentage text.
    p->setTextVisible(false);
    return p;
}

QWidget* makeSlider(const ControlTemplate&, QWidget* parent) { return new QSlider(Qt::Horizontal, parent); }

QWidget* makeTab(const ControlTemplate&, QWidget* parent) {
    // The frame the pages are placed on; pages are its children.
    return new QTabWidget(parent);
}

QWidget* makePlaceholder(const ControlTemplate&, QWidget* parent) { return new QWidget(parent); }

void connectButton(QWidget* w, const NotifySink& sink) {
    // Using w as the connection context ties the connection to the widget's lifetime. -1 marks
    // notifications that carry no index.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        QObject::connect(b, &QAbstractButton::clicked, w, [sink] { sink(BN_CLICKED, -1); });
}

void connectEdit(QWidget* w, const NotifySink& sink) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        QObject::connect(e, &QLineEdit::textChanged, w, [sink] { sink(EN_CHANGE, -1); });
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        QObject::connect(p, &QPlainTextEdit::textChanged, w, [sink] { sink(EN_CHANGE, -1); });
}

// activated fires for the user's choice but not for SetCurSel or other calls from the program.
void connectCombo(QWidget* w, const NotifySink& sink) {
    // Only the user's choice notifies, as with the platform's combo boxes.
    if (auto* c = qobject_cast<QComboBox*>(w))
        QObject::connect(c, &QComboBox::activated, w, [sink](int i) { sink(CBN_SELCHANGE, i); });
}

void connectList(QWidget* w, const NotifySink& sink) {
    auto* l = qobject_cast<QListWidget*>(w);
    if (!l) return;
    QObject::connect(l, &QListWidget::currentRowChanged, w, [sink](int i) { sink(LBN_SELCHANGE, i); });
    // The row is looked up from the clicked item when the click happens. Capturing l is bounded by
    // the connection, which dies with w.
    QObject::connect(l, &QListWidget::itemDoubleClicked, w, [sink, l](QListWidgetItem* it) { sink(LBN_DBLCLK, l->row(it)); });
}

// Kinds of our own widget classes report their notifications themselves.
void connectSource(QWidget* w, const NotifySink& sink) {
    // Widgets that do not implement NotifySource get no connection.
    if (auto* source = dynamic_cast<NotifySource*>(w)) source->SetNotifySink(sink);
}

void connectSlider(QWidget* w, const NotifySink& sink) {
    auto* s = qobject_cast<QSlider*>(w);
    if (!s) return;
    // sliderMoved reports each drag position; on release the final value goes out with
    // NM_RELEASEDCAPTURE.
    QObject::connect(s, &QSlider::sliderMoved, w, [sink](int v) { sink(TRBN_THUMBPOSCHANGING, v); });
    QObject::connect(s, &QSlider::sliderReleased, w, [sink, s] { sink(NM_RELEASEDCAPTURE, s->value()); });
}

void connectTab(QWidget* w, const NotifySink& sink) {
    if (auto* t = qobject_cast<QTabWidget*>(w))
        QObject::connect(t, &QTabWidget::currentChanged, w, [sink](int i) { sink(TCN_SELCHANGE, i); });
}

QMap<QString, ControlKind>& kinds() {
    // Built on first use. "ownerbutton" shares the push button factory and "custom" gives an empty
    // QWidget. Kinds with an empty connector send no notifications.
    static QMap<QString, ControlKind> k = {
        {"static", {makeStatic, {}}},
        {"image", {makeImage, {}}},
        {"edit", {makeEdit, connectEdit}},
        {"button", {makeButton, connectButton}},
        {"ownerbutton", {makeButton, connectButton}},
        {"checkbox", {makeCheck, connectButton}},
        {"radio", {makeRadio, connectButton}},
        {"groupbox", {makeGroup, {}}},
        {"combobox", {MakeComboBox, connectCombo}},
        {"listbox", {makeList, connectList}},
        {"listview", {MakeListCtrl, connectSource}},
        {"grid", {MakeGridCtrl, connectSource}},
        {"datepicker", {MakeDatePicker, connectSource}},
        {"timepicker", {MakeTimePicker, connectSource}},
        {"link", {MakeLinkCtrl, connectSource}},
        {"progress", {makeProgress, {}}},
        {"slider", {makeSlider, connectSlider}},
        {"tab", {makeTab, connectTab}},
        {"custom", {makePlaceholder, {}}},
    };
    return k;
}

}  // namespace

// Replaces any kind already registered under the same name.
void RegisterControlKind(const QString& kind, ControlKind k) { kinds()[kind] = std::move(k); }

const ControlKind* FindControlKind(const QString& kind) {
    auto& k = kinds();
    auto it = k.constFind(kind);
    return it == k.constEnd() ? nullptr : &it.value();
}

QString WidgetText(const QWidget* w) {
    if (!w) return QString();
    // Specific classes are tested before the generic "text" property: group boxes give their title
    // and combo boxes their current text.
    if (auto* l = qobject_cast<const CLinkCtrl*>(w)) return l->Text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    // Widgets with no text property fall back to the window title.
    if (w->metaObject()->indexOfProperty("text") >= 0) return w->property("text").toString();
    return w->windowTitle();
}

void SetWidgetText(QWidget* w, const QString& text) {
    if (!w) return;
    if (auto* l = qobject_cast<CLinkCtrl*>(w))
        l->SetLinkText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setEditText(text);
    else if (w->metaObject()->indexOfProperty("text") >= 0)
        w->setProperty("text", text);
    else
        w->setWindowTitle(text);
}

int WidgetCheck(const QWidget* w) {
    // 2 means partially checked, 1 checked and 0 unchecked. -1 means the widget is not a button or
    // cannot be checked.
    if (auto* c = qobject_cast<const QCheckBox*>(w)) return c->checkState() == Qt::PartiallyChecked ? 2 : c->isChecked() ? 1 : 0;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->isCheckable() ? (b->isChecked() ? 1 : 0) : -1;
    return -1;
}

void SetWidgetCheck(QWidget* w, int check) {
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        // Value 2 turns tristate on so the state can be shown; other values leave tristate as it
        // is.
        if (check == 2) {
            c->setTristate(true);
            c->setCheckState(Qt::PartiallyChecked);
        } else {
            c->setChecked(check != 0);
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Buttons that cannot be checked ignore the call.
        if (!b->isCheckable()) return;
        // An exclusive group refuses to clear its checked button; a program
        // may clear it (no button of the group checked).
        QButtonGroup* g = b->group();
        if (g && g->exclusive() && check == 0 && b->isChecked()) {
            g->setExclusive(false);
            b->setChecked(false);
            g->setExclusive(true);
        } else {
            b->setChecked(check != 0);
        }
    }
}

int ControlId(const QWidget* w) {
    // -1 for a null widget or one without the id property.
    QVariant v = w ? w->property("platformControlId") : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

}  // namespace platform::ui
