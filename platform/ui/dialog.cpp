/*
 * Builds a dialog at runtime from a template loaded by id. Each control is created through a
 * registry of control kinds, placed by dialog units, and has its notifications wired into
 * OnCmdMsg. build() runs on every DoModal or Create and first removes any earlier controls.
 * controls_ maps ids to widgets, kinds_ keeps each control's kind for rerouting, and owned_ and
 * groups_ hold what the dialog deletes. Accept, reject, close, OK and cancel all pass through
 * OnCmdMsg as BN_CLICKED commands. The item helpers look controls up by id and do nothing, or
 * return empty, for unknown ids.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/cmd_ui.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace platform::ui {

CDialog::CDialog(int templateId, QWidget* parent) : QDialog(parent), CWnd(this), templateId_(templateId) {}

CDialog::~CDialog() {
    *routing_ = false;
    KillAllTimers();
}

bool CDialog::build() {
    clearControls();
    templateError_.clear();
    auto t = LoadDialogTemplate(templateId_, &templateError_);
    if (!t) {
        qWarning("dialog %d: %s", templateId_, qPrintable(templateError_));
        return false;
    }
    template_ = std::move(*t);
    // A child template gets no window flags here; Create later turns it into a plain embedded
    // widget.
    const bool child = template_.has("child");
    child_ = child;

    // This face is used when the template names none; DialogFont passes every face through
    // MapFontFace.
    QFont font = DialogFont(template_.fontFace.isEmpty() ? QStringLiteral("MS Shell Dlg") : template_.fontFace,
                            template_.fontPoints);
    setFont(font);
    // These base units set the client size below.
    units_ = DialogBaseUnits(font);

    if (!child) {
        Qt::WindowFlags flags = Qt::Dialog;
        if (template_.has("caption")) {
            flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
            if (template_.has("sysmenu")) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        } else {
            flags |= Qt::FramelessWindowHint;
        }
        setWindowFlags(flags);
        setWindowTitle(template_.caption);
    }
    const QIcon icon = LoadIcon(kProgramIcon);
    if (!icon.isNull()) SetIcon(icon, true);
    QSize client = MapDialogSize(template_.size, units_);
    if (template_.has("resizable")) {
        resize(client);
    } else {
        setFixedSize(client);
    }

    // The group pointer carries across iterations, so consecutive radio buttons share one
    // exclusive group.
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : template_.controls) {
        if (!buildControl(c, radioGroup)) {
            // One failed control undoes every control built so far, so the dialog never holds a
            // partial set.
            clearControls();
            qWarning("dialog %d: %s", templateId_, qPrintable(templateError_));
            return false;
        }
    }
    return true;
}

QWidget* CDialog::buildControl(const ControlTemplate& c, QButtonGroup*& radioGroup) {
    QString kind = c.kind;
    // A "custom" control whose class name is a registered kind is built as that kind; otherwise
    // the kind stays "custom".
    if (kind == QLatin1String("custom") && FindControlKind(c.className)) kind = c.className;
    const ControlKind* k = FindControlKind(kind);
    if (!k || !k->create) {
        templateError_ = QStringLiteral("control %1: unknown kind \"%2\"").arg(c.id).arg(c.kind);
        return nullptr;
    }
    QWidget* w = k->create(c, this);
    if (!w) {
        templateError_ = QStringLiteral("control %1 was not created").arg(c.id);
        return nullptr;
    }
    // Recorded before anything else can fail, so clearControls deletes the widget.
    owned_.append(w);
    QRect r = MapDialogRect(c.rect);
    // A combo box's template height includes its dropped list.
    if (qobject_cast<QComboBox*>(w)) r.setHeight(std::min(r.height(), w->sizeHint().height()));
    w->setGeometry(r);
    w->setProperty("platformControlId", c.id);

    // A new group starts at the first radio after a non-radio, or at any radio styled "group". For
    // example, radios A, B (group) and C form the groups {A} and {B, C}.
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        if (!radioGroup || c.has("group")) {
            radioGroup = new QButtonGroup(this);
            groups_.append(radioGroup);
            radioGroup->setExclusive(true);
        }
        radioGroup->addButton(radio);
    } else {
        radioGroup = nullptr;
    }

    if (c.hidden) w->setVisible(false);
    if (c.disabled) w->setEnabled(false);
    // Controls with a negative id are built and owned but cannot be looked up and are not routed.
    if (c.id >= 0) {
        controls_[c.id] = w;
        kinds_[c.id] = kind;
        route(w, kind, c.id);
    }
    return w;
}

void CDialog::route(QWidget* w, const QString& kind, int id) {
    const ControlKind* k = FindControlKind(kind);
    if (!k || !k->connect) return;
    // The callback drops notifications once the shared flag is cleared. The update pass is told of
    // activity only if the dialog survived OnCmdMsg.
    k->connect(w, [this, id, routing = routing_](int code, const NotifyInfo& info) {
        if (!*routing) return;
        // The handler may end the dialog's life.
        QPointer<CDialog> self(this);
        OnCmdMsg(id, code, info);
        if (self) CUpdatePass::NoteActivity(this);
    });
}

void CDialog::clearControls() {
    // Replacements belong to whoever made them; they leave the id table.
    for (auto& [id, w] : controls_)
        if (w && !owned_.contains(w)) w->hide();
    // Deletes only the widgets this dialog created, plus its radio groups.
    qDeleteAll(owned_);
    owned_.clear();
    qDeleteAll(groups_);
    groups_.clear();
    controls_.clear();
    kinds_.clear();
}

// Returns -1 when the template fails. If OnInitDialog already called EndDialog, exec is skipped
// and that result is returned. Timers are killed and OnDestroy runs on both paths.
int CDialog::DoModal() {
    if (!build()) return -1;
    // Reset so that an end from an earlier run does not skip exec.
    ended_ = false;
    OnInitDialog();
    int result = ended_ ? endResult_ : exec();
    KillAllTimers();
    OnDestroy();
    return result;
}

bool CDialog::Create(QWidget* parent) {
    // The parent is set before building. A child template is then re-parented as a plain widget at
    // the parent's origin.
    setParent(parent, windowFlags());
    if (!build()) return false;
    if (child_) {
        setParent(parent, Qt::Widget);
        move(0, 0);
    }
    OnInitDialog();
    show();
    return true;
}

void CDialog::DestroyWindow() {
    KillAllTimers();
    OnDestroy();
    hide();
}

void CDialog::EndDialog(int result) {
    // DoModal reads this flag to skip exec when EndDialog is called during OnInitDialog.
    ended_ = true;
    endResult_ = result;
    done(result);
}

bool CDialog::OnInitDialog() { return true; }

void CDialog::OnOK() {
    // A child dialog is not ended by OK or Cancel.
    if (!child_) EndDialog(IDOK);
}

void CDialog::OnCancel() {
    if (!child_) EndDialog(IDCANCEL);
}

void CDialog::OnDestroy() {}

void CDialog::OnClose() { OnCmdMsg(IDCANCEL, BN_CLICKED); }

bool CDialog::OnCmdMsg(int id, int code, const NotifyInfo& info) {
    // The base class gets the first chance. Only an unhandled BN_CLICKED for IDOK or IDCANCEL
    // reaches OnOK or OnCancel.
    if (CWnd::OnCmdMsg(id, code, info)) return true;
    if (code != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

// Enter on the default button, Esc and the close box come through here.
void CDialog::accept() { OnCmdMsg(IDOK, BN_CLICKED); }
void CDialog::reject() { OnCmdMsg(IDCANCEL, BN_CLICKED); }

QWidget* CDialog::GetDlgItem(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString CDialog::GetDlgItemText(int id) const { return WidgetText(GetDlgItem(id)); }

void CDialog::SetDlgItemText(int id, const QString& text) { SetWidgetText(GetDlgItem(id), text); }

// A negative result from WidgetCheck reads as 0.
int CDialog::IsDlgButtonChecked(int id) const { return std::max(0, WidgetCheck(GetDlgItem(id))); }

void CDialog::CheckDlgButton(int id, int check) { SetWidgetCheck(GetDlgItem(id), check); }

void CDialog::EnableDlgItem(int id, bool enable) {
    if (QWidget* w = GetDlgItem(id)) w->setEnabled(enable);
}

bool CDialog::IsDlgItemEnabled(int id) const {
    QWidget* w = GetDlgItem(id);
    return w && w->isEnabled();
}

void CDialog::ShowDlgItem(int id, bool show) {
    if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
}

void CDialog::PlaceDlgItem(int id, int x, int y, int w, int h) {
    if (QWidget* c = GetDlgItem(id)) {
        // A negative width or height keeps the current one. The control is shown even if it was
        // hidden.
        c->setGeometry(x, y, w < 0 ? c->width() : w, h < 0 ? c->height() : h);
        c->show();
    }
}

bool CDialog::IsDlgItemVisible(int id) const {
    QWidget* w = GetDlgItem(id);
    return w && !w->isHidden();
}

// Parses the trimmed text as decimal digits, with a leading minus allowed only when signed. It
// returns 0 with translated false for a missing control, empty text, any non-digit or a value past
// the range. Signed input accepts -2147483648 through 2147483647. For example, "-5" gives
// magnitude 5 and returns 0xFFFFFFFB, which reads back as -5 when cast to int.
unsigned CDialog::GetDlgItemInt(int id, bool* translated, bool isSigned) const {
    if (translated) *translated = false;
    QWidget* w = GetDlgItem(id);
    if (!w) return 0;
    const QString text = WidgetText(w).trimmed();
    int i = 0;
    bool negative = false;
    if (isSigned && i < text.size() && text[i] == QLatin1Char('-')) {
        negative = true;
        ++i;
    }
    if (i >= text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
        // Checking after every digit keeps the 64-bit accumulator from overflowing.
        if (value > 0xFFFFFFFFull) return 0;
    }
    if (isSigned && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
    if (translated) *translated = true;
    // The two's complement of the magnitude, as the caller casts it back.
    return negative ? static_cast<unsigned>(0u - static_cast<unsigned>(value)) : static_cast<unsigned>(value);
}

void CDialog::SetDlgItemInt(int id, unsigned value, bool isSigned) {
    // Signed values are reinterpreted as int, so 0xFFFFFFFF shows as "-1".
    SetDlgItemText(id, isSigned ? QString::number(static_cast<int>(value)) : QString::number(value));
}

void CDialog::CheckRadioButton(int first, int last, int check) {
    for (auto& [id, w] : controls_) {
        // Every radio button in the range except check is cleared. Ids outside the range are left
        // alone.
        if (id < first || id > last || id == check) continue;
        if (qobject_cast<QRadioButton*>(w)) SetWidgetCheck(w, 0);
    }
    // check is set only when it lies in the range, whatever its control type.
    if (check >= first && check <= last) SetWidgetCheck(GetDlgItem(check), 1);
}

int CDialog::GetCheckedRadioButton(int first, int last) const {
    for (auto& [id, w] : controls_) {
        if (id < first || id > last) continue;
        // Returns the id of a checked radio button in the range, or 0 when none is checked.
        if (auto* r = qobject_cast<QRadioButton*>(w); r && r->isChecked()) return id;
    }
    return 0;
}

void CDialog::SetDlgItemString(int id, uint32_t stringId) {
    // Id 0 addresses the dialog's own title.
    if (id == 0)
        SetWindowText(LoadStr(stringId));
    else
        SetDlgItemText(id, LoadStr(stringId));
}

// The replacement takes the old control's font, geometry, id, text, enabled state and visibility,
// and is rerouted under the stored kind. The replacement is not added to owned_, so clearControls
// only hides it.
bool CDialog::SubclassDlgItem(int id, QWidget* replacement) {
    QWidget* old = GetDlgItem(id);
    if (!old || !replacement || old == replacement) return false;
    replacement->setParent(this);
    replacement->setFont(font());
    replacement->setGeometry(old->geometry());
    replacement->setProperty("platformControlId", id);
    SetWidgetText(replacement, WidgetText(old));
    replacement->setEnabled(old->isEnabled());
    replacement->setVisible(!old->isHidden());
    replacement->stackUnder(old);
    // Keep the focus order: the replacement takes the old control's place.
    QWidget* before = old->previousInFocusChain();
    if (before && before != old && before != replacement) QWidget::setTabOrder(before, replacement);
    owned_.removeAll(old);
    controls_[id] = replacement;
    // The old widget is deleted only after its state is copied.
    delete old;
    route(replacement, kinds_[id], id);
    return true;
}

}  // namespace platform::ui
