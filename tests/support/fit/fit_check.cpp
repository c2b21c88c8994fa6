/*
 * Collects one line of text per layout fault found in a window's visible child widgets: a widget
 * outside its parent or the window, text needing more room than its control's style gives it, a
 * control lying on a group box's frame line or title, and two controls that overlap. Problems
 * makes one pass over the window's descendants, skipping hidden widgets, separate windows, empty
 * ones and the inner parts of whole controls. For each widget left it checks placement and text,
 * and it gathers leaf controls and group boxes. Two later passes compare those lists. Text checks
 * rebuild the style option the widget paints with, ask its QStyle for the content rectangle and
 * compare that rectangle with font metrics.
 */
#include "fit_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QtMath>

#include <algorithm>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

namespace fit_check {

namespace {

// Widgets that draw themselves whole: their children are their own parts,
// placed by them and not by a template.
bool IsWholeControl(const QWidget* w) {
    // Item views derive from QAbstractScrollArea, so every list, tree and table counts as whole
    // here, as do all push, tool, check and radio buttons through QAbstractButton.
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QSlider*>(w) || qobject_cast<const QProgressBar*>(w) ||
           qobject_cast<const QTabBar*>(w);
}

// Frames drawn behind the controls they surround.
bool IsFrame(const QWidget* w) { return qobject_cast<const QGroupBox*>(w) || qobject_cast<const QTabWidget*>(w); }

// Containers that hold their pages: never a control of their own.
bool IsContainer(const QWidget* w) { return qobject_cast<const QStackedWidget*>(w); }

// Walks up from the parent and stops before `window`, so the window itself never makes a widget
// part of a control. A spin box's inner line edit counts as part of the spin box, and CheckText
// checks it through the spin box instead.
bool IsPartOfControl(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (IsWholeControl(p)) return true;
    return false;
}

// Only direct children count, and child windows and children hidden explicitly are ignored.
bool HasVisibleChildren(const QWidget* w) {
    for (const QObject* o : w->children())
        if (auto* c = qobject_cast<const QWidget*>(o); c && !c->isWindow() && !c->isHidden()) return true;
    return false;
}

// Produces for example `QPushButton id 7 "OK"`: the id part appears only when the widget has the
// platformControlId property, and the quoted text only when the first matching kind gives
// non-empty text.
QString Name(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    const QVariant id = w->property("platformControlId");
    if (id.isValid()) name += QStringLiteral(" id %1").arg(id.toInt());
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
    else if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    else if (auto* e = qobject_cast<const QLineEdit*>(w)) text = e->text();
    if (!text.isEmpty()) name += QStringLiteral(" \"%1\"").arg(text);
    return name;
}

// For example QSize(120, 24) gives "120x24".
QString SizeText(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

// A mnemonic marker takes no room: "&&" is one ampersand, a lone '&' none.
QString ShownText(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Reports only when the need exceeds the room in width or in height, so an exact fit passes. For
// example, a need of 80x16 in a room of 60x16 gives `QLabel "Name": needs 80x16 px, has 60x16`.
void Need(QStringList* out, const QWidget* w, QSize need, QSize room, const QString& what = QString()) {
    if (need.width() <= room.width() && need.height() <= room.height()) return;
    *out << QStringLiteral("%1: %2needs %3 px, has %4")
                .arg(Name(w), what.isEmpty() ? QString() : what + QStringLiteral(" "),
                                                           SizeText(need), SizeText(room));
}

void CheckLabel(QStringList* out, const QLabel* l) {
    // Labels with no text, or showing a pixmap of non-zero width, are not measured.
    if (l->text().isEmpty() || (l->pixmap().toImage().width() > 0)) return;
    const QFontMetrics fm(l->font());
    int m = l->margin();
    // The margin shrinks all four sides of the contents rectangle.
    QRect room = l->contentsRect().adjusted(m, m, -m, -m);
    int indent = l->indent();
    // A negative indent on a framed label is taken as half the advance of 'x' in the label's font,
    // and an indent moves only the left edge of the room.
    if (indent < 0 && l->frameWidth() > 0) indent = fm.horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) room.adjust(indent, 0, 0, 0);
    // Rich text is detected the same way for both the explicit and the automatic format, and such
    // text is measured through a QTextDocument instead of plain font metrics.
    const bool rich = l->textFormat() == Qt::RichText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    if (rich) {
        // Laid out as the label lays out its document: no margin, wrapped
        // at the room's width only when the label wraps.
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        if (l->wordWrap()) doc.setTextWidth(room.width());
        // When the label wraps, the need is the widest line after wrapping at the room's width, so
        // a single word too long to break still shows up. When it does not wrap, the need is the
        // document's natural width.
        const QSize need(qCeil(l->wordWrap() ? doc.idealWidth() : doc.size().width()), qCeil(doc.size().height()));
        Need(out, l, need, room.size());
        return;
    }
    int flags = int(l->alignment());
    if (l->wordWrap()) flags |= Qt::TextWordWrap;
    // Measures the text inside the room with the label's own alignment. With wrapping, the width
    // stays within the room and any shortage appears as extra height.
    const QRect needed = fm.boundingRect(room, flags, l->text());
    Need(out, l, needed.size(), room.size());
}

void CheckLineEdit(QStringList* out, const QLineEdit* e, const QWidget* owner) {
    // Edits with empty text are skipped, as are edits whose echo mode does not show the text
    // itself. `owner` names the control in the report, so a combo box or spin box is reported and
    // not its inner edit.
    if (e->text().isEmpty() || e->echoMode() != QLineEdit::Normal) return;
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    // The frame width is passed only for framed edits, because it changes the contents rectangle
    // the style returns.
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    const QMargins tm = e->textMargins();
    // The edit keeps two pixels free at each side of its text.
    room = room.adjusted(tm.left() + 2, tm.top(), -tm.right() - 2, -tm.bottom());
    const QFontMetrics fm(e->font());
    // Compares the advance of the whole text on one line, and one line's height, against the room.
    Need(out, owner, QSize(fm.horizontalAdvance(e->text()), fm.height()), room.size());
}

void CheckButton(QStringList* out, const QAbstractButton* b) {
    const QString text = ShownText(b->text());
    if (text.isEmpty()) return;
    // Tool buttons that show only their icon have no text to fit.
    if (auto* t = qobject_cast<const QToolButton*>(b); t && t->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
    const QFontMetrics fm(b->font());
    // Measured in a very large rectangle so that nothing limits the size: each line break in the
    // text adds a line of height.
    QSize need = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).size();
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = b->rect();
    // The style gets the raw text with its '&' markers, as the button paints it, while the need
    // above uses the shown text.
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    QStyle::SubElement room = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(b)) room = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b)) room = QStyle::SE_RadioButtonContents;
    // Every button that is neither a check box nor a radio button uses the push-button contents,
    // and only for these is an icon's width plus 4 px added to the need.
    if (room == QStyle::SE_PushButtonContents && !b->icon().isNull()) need.rwidth() += b->iconSize().width() + 4;
    // Default buttons are flagged because a style may take part of their rectangle for the default
    // frame.
    if (auto* p = qobject_cast<const QPushButton*>(b); p && p->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    Need(out, b, need, b->style()->subElementRect(room, &opt, b).size());
}

// The option uses a fixed one-pixel line with no mid line, and asks for the checkbox part only
// when the box is checkable.
QStyleOptionGroupBox GroupOption(const QGroupBox* g) {
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.rect = g->rect();
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = g->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    return opt;
}

// The rectangle is in the group box's own coordinates, and callers translate it as needed.
QRect GroupPart(const QGroupBox* g, QStyle::SubControl part) {
    const QStyleOptionGroupBox opt = GroupOption(g);
    return g->style()->subControlRect(QStyle::CC_GroupBox, &opt, part, g);
}

void CheckGroup(QStringList* out, const QGroupBox* g) {
    if (g->title().isEmpty()) return;
    const QRect label = GroupPart(g, QStyle::SC_GroupBoxLabel);
    // The title fails when its label rectangle is not wholly inside the box. The message gives the
    // label's size and the x at which it starts.
    if (!g->rect().contains(label))
        *out << QStringLiteral("%1: title needs %2 px from x %3, has %4").arg(Name(g), SizeText(label.size()))
                   .arg(label.x())
                   .arg(SizeText(g->size()));
}

// A control that a group box's frame line runs through, or that covers the
// box's title: the line is drawn behind the control, so it shows through
// the text or cuts it off.
void CheckOverFrame(QStringList* out, const QWidget* c, const QGroupBox* g, const QWidget* window) {
    // Controls inside the box are its contents. Only controls that overlap the box from outside
    // its widget tree are checked.
    if (g->isAncestorOf(c)) return;
    const QRect at = RectIn(c, window);
    const QPoint origin = RectIn(g, window).topLeft();
    const QRect frame = GroupPart(g, QStyle::SC_GroupBoxFrame).translated(origin);
    // The frame line is taken as one pixel wide. For a frame at 0,0 of 200x100, the inside runs
    // from 1,1 over 198x98, so a control at 195,10 of 10x10 meets the frame without fitting inside
    // and is reported.
    const QRect inside = frame.adjusted(1, 1, -1, -1);
    if (at.intersects(frame) && !inside.contains(at))
        *out << QStringLiteral("%1: lies on the frame line of %2").arg(Name(c), Name(g));
    if (!g->title().isEmpty() && at.intersects(GroupPart(g, QStyle::SC_GroupBoxLabel).translated(origin)))
        *out << QStringLiteral("%1: covers the title of %2").arg(Name(c), Name(g));
}

void CheckCombo(QStringList* out, const QComboBox* c) {
    // An editable combo is judged by its line edit, with the fault reported against the combo.
    if (c->isEditable() && c->lineEdit()) {
        CheckLineEdit(out, c->lineEdit(), c);
        return;
    }
    if (c->currentText().isEmpty()) return;
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.rect = c->rect();
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    opt.subControls = QStyle::SC_All;
    // The edit field's rectangle leaves out the arrow, and only the current text is measured
    // against it, not the other items.
    const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    const QFontMetrics fm(c->font());
    Need(out, c, QSize(fm.horizontalAdvance(c->currentText()), fm.height()), room.size());
}

// The width of [x, x + width) that shows in a viewport `room` pixels wide
// without scrolling: a column pushed past the view's edge is cut as surely
// as one too narrow for its text.
int ShownWidth(int x, int width, int room) { return std::max(0, std::min(x + width, room) - std::max(x, 0)); }

void CheckHeader(QStringList* out, const QHeaderView* h, const QWidget* view, const QWidget* window) {
    // Headers that are missing, or hidden from the window's point of view, are not checked.
    if (!h || !h->isVisibleTo(window)) return;
    const bool across = h->orientation() == Qt::Horizontal;
    // Across means columns, judged against the viewport's width. Down means rows, judged against
    // its height.
    const int room = across ? h->viewport()->width() : h->viewport()->height();
    for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i)) continue;
        // Sections without a model, or whose header text is empty, are skipped.
        const QString text = h->model() ? h->model()->headerData(i, h->orientation()).toString() : QString();
        if (text.isEmpty()) continue;
        const int size = h->sectionSize(i);
        // Scrolled back to the start, as the dialog opens.
        const int shown = ShownWidth(h->sectionPosition(i), size, room);
        // The size hint of a section stands for what its header text needs.
        const int need = h->sectionSizeHint(i);
        // A column of no width is one the program keeps out of sight; rows
        // past the bottom are reached by scrolling, as lists are meant to.
        if (size > 0 && need > (across ? shown : size))
            *out << QStringLiteral("%1: header \"%2\" needs %3 px, shows %4 of %5")
                        .arg(Name(view), text)
                        .arg(need)
                        .arg(across ? shown : size)
                        .arg(size);
    }
}

void CheckItems(QStringList* out, const QAbstractItemView* v, const QWidget* window) {
    // The headers are checked first, and then the cells.
    if (auto* t = qobject_cast<const QTreeView*>(v)) CheckHeader(out, t->header(), v, window);
    if (auto* t = qobject_cast<const QTableView*>(v)) {
        CheckHeader(out, t->horizontalHeader(), v, window);
        CheckHeader(out, t->verticalHeader(), v, window);
    }
    const QAbstractItemModel* m = v->model();
    if (!m) return;
    auto* tree = qobject_cast<const QTreeView*>(v);
    auto* table = qobject_cast<const QTableView*>(v);
    // Only the top-level rows under the root index are visited, so the children of tree items are
    // not checked.
    const int room = v->viewport()->width();
    // visualRect is in scrolled viewport coordinates. Adding the scroll value puts the cell back
    // where it sits unscrolled, so each cell is judged as the view first shows it.
    const int scrolled = v->horizontalScrollBar() ? v->horizontalScrollBar()->value() : 0;
    for (int r = 0; r < m->rowCount(v->rootIndex()); ++r) {
        if ((tree && tree->isRowHidden(r, v->rootIndex())) || (table && table->isRowHidden(r))) continue;
        for (int c = 0; c < m->columnCount(v->rootIndex()); ++c) {
            if ((tree && tree->isColumnHidden(c)) || (table && table->isColumnHidden(c))) continue;
            const QModelIndex i = m->index(r, c, v->rootIndex());
            const QString text = i.data(Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const QRect cell = v->visualRect(i);
            // The delegate's size hint gives the width the cell's content needs, and only width is
            // compared, so rows below the viewport are not reported.
            const int need = v->sizeHintForIndex(i).width();
            const int shown = ShownWidth(cell.x() + scrolled, cell.width(), room);
            // A column of no width is one the program keeps out of sight.
            if (cell.width() > 0 && need > shown)
                *out << QStringLiteral("%1: row %2 column %3 \"%4\" needs %5 px, shows %6 of %7")
                           .arg(Name(v))
                           .arg(r)
                           .arg(c)
                           .arg(text)
                           .arg(need)
                           .arg(shown)
                           .arg(cell.width());
        }
    }
}

void CheckText(QStringList* out, const QWidget* w, const QWidget* window) {
    // Each widget gets at most one check: the first kind it matches, in this order.
    if (auto* l = qobject_cast<const QLabel*>(w)) CheckLabel(out, l);
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) CheckButton(out, b);
    else if (auto* g = qobject_cast<const QGroupBox*>(w)) CheckGroup(out, g);
    else if (auto* c = qobject_cast<const QComboBox*>(w)) CheckCombo(out, c);
    else if (auto* e = qobject_cast<const QLineEdit*>(w)) CheckLineEdit(out, e, e);
    else if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) {
        // The spin box's inner edit is skipped in Problems as part of a control, so it is checked
        // here and reported against the spin box.
        if (auto* e = s->findChild<QLineEdit*>()) CheckLineEdit(out, e, s);
    } else if (auto* v = qobject_cast<const QAbstractItemView*>(w)) {
        CheckItems(out, v, window);
    }
}

}  // namespace

QRect RectIn(const QWidget* w, const QWidget* window) {
    // Maps the widget's origin through its parents into `window`, keeping its size. `window` is
    // expected to be `w` itself or one of its ancestors.
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

QStringList Problems(const QWidget* window) {
    QStringList out;
    // A null window gives one line instead of an empty list, so a test does not pass by accident.
    if (!window) return {QStringLiteral("no window")};
    std::vector<const QWidget*> controls;
    std::vector<const QGroupBox*> groups;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo leaves out pages of a stack that are not shown and widgets hidden with any
        // ancestor below the window.
        if (w->isWindow() || !w->isVisibleTo(window) || IsPartOfControl(w, window)) continue;
        if (w->width() <= 0 || w->height() <= 0) continue;
        const QWidget* parent = w->parentWidget();
        // The parent exists because `w` is a non-window descendant. Both rectangles are in the
        // parent's coordinates, and the else branch reports a widget only once, even if it also
        // leaves the window.
        if (!parent->rect().contains(w->geometry()))
            out << QStringLiteral("%1: at %2,%3 %4 lies outside its parent %5 (%6)")
                       .arg(Name(w))
                       .arg(w->x())
                       .arg(w->y())
                       .arg(SizeText(w->size()), Name(parent), SizeText(parent->size()));
        else if (!window->rect().contains(RectIn(w, window)))
            out << QStringLiteral("%1: lies outside the window").arg(Name(w));
        CheckText(&out, w, window);
        // Frames, page stacks and plain panels with visible children are left out, so a panel is
        // never reported as overlapping its own contents. Whole controls are kept even when they
        // have children.
        if (!IsFrame(w) && !IsContainer(w) && (IsWholeControl(w) || !HasVisibleChildren(w))) controls.push_back(w);
        if (auto* g = qobject_cast<const QGroupBox*>(w)) groups.push_back(g);
    }
    // Every control is checked against every group box.
    for (const QWidget* w : controls)
        for (const QGroupBox* g : groups) CheckOverFrame(&out, w, g, window);
    // Starting j at i + 1 compares each pair once, and the report gives the size of the shared
    // rectangle.
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect a = RectIn(controls[i], window);
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const QRect b = RectIn(controls[j], window);
            if (a.intersects(b))
                out << QStringLiteral("%1 and %2 overlap in %3")
                           .arg(Name(controls[i]), Name(controls[j]), SizeText(a.intersected(b).size()));
        }
    }
    return out;
}

QString Report(const QWidget* window) { return Problems(window).join(QLatin1Char('\n')); }

int DifferingPixels(const QImage& a, const QImage& b, const QRect& area) {
    // Images of different sizes give -1 instead of a count.
    if (a.size() != b.size()) return -1;
    // Both images are converted to the same 32-bit format so that pixels compare equal whatever
    // formats the inputs had.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    // The area is clipped to the image, so an area outside the images counts 0.
    const QRect r = area.intersected(x.rect());
    int n = 0;
    for (int row = r.top(); row <= r.bottom(); ++row)
        for (int col = r.left(); col <= r.right(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) ++n;
    return n;
}

}  // namespace fit_check
