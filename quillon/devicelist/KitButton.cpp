/*
 * Draws a flat push button from two bitmaps with white keyed out, choosing one by whether the
 * pointer is over it or the button is checked. Attach puts the button in place of an existing
 * dialog control. SetMenu hooks the click to a pop-up menu whose commands go to an owner window.
 */
#include "devicelist/KitButton.h"

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QPainter>

namespace {

// A bitmap with its white pixels made transparent.
QPixmap WithWhiteTransparent(const QPixmap& src) {
    if (src.isNull()) return src;
    QPixmap out = src;
    // Only pixels exactly equal to white become transparent; near-white edges stay opaque.
    out.setMask(src.createMaskFromColor(QColor(0xFF, 0xFF, 0xFF), Qt::MaskInColor));
    return out;
}

}  // namespace

CKitButton::CKitButton() { setFlat(true); }

CKitButton::~CKitButton() = default;

bool CKitButton::Attach(int id, platform::ui::CDialog* dlg) {
    if (!dlg) return false;
    auto* old = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(id));
    if (!old) return false;
    // The check state is copied before the swap so a push-like check box keeps the state it had.
    setCheckable(old->isCheckable());
    setChecked(old->isChecked());
    return dlg->SubclassDlgItem(id, this);
}

void CKitButton::SetBitmaps(unsigned over, unsigned normal) {
    m_over = WithWhiteTransparent(platform::ui::LoadBitmap(over));
    m_normal = WithWhiteTransparent(platform::ui::LoadBitmap(normal));
    update();
}

void CKitButton::SetTooltipText(const QString& text) { setToolTip(text); }

bool CKitButton::SetMenu(unsigned menuId, platform::ui::CWnd* owner) {
    auto menu = std::make_unique<platform::ui::CMenu>();
    // A failed load returns before anything is stored, so any earlier menu and owner stay in use.
    if (!menu->LoadMenu(menuId) || !menu->GetSubMenu(0)) return false;
    // Clicked is connected only when no menu was loaded before, so reloading a menu never opens it
    // twice per click.
    if (!m_menu) connect(this, &QPushButton::clicked, this, &CKitButton::ShowMenu);
    m_menu = std::move(menu);
    m_pMenuOwner = owner;
    return true;
}

void CKitButton::ShowMenu() {
    if (!m_menu || !m_pMenuOwner) return;
    if (platform::ui::CMenu* sub = m_menu->GetSubMenu(0)) {
        // Anchored at the button's lower-left corner in screen coordinates.
        const QPoint at = mapToGlobal(QPoint(0, height()));
        sub->TrackPopupMenu(platform::ui::TPM_LEFTALIGN, at.x(), at.y(), m_pMenuOwner);
    }
}

void CKitButton::paintEvent(QPaintEvent* e) {
    // A checked button keeps the pointer-over bitmap, so a pressed toggle still looks highlighted.
    const QPixmap& pm = (m_bOver || isChecked()) ? m_over : m_normal;
    if (pm.isNull()) {
        QPushButton::paintEvent(e);
        return;
    }
    QPainter p(this);
    // Centred without scaling; a bitmap wider than the button is clipped equally on both sides.
    p.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
}

void CKitButton::enterEvent(QEnterEvent* e) {
    m_bOver = true;
    update();
    QPushButton::enterEvent(e);
}

void CKitButton::leaveEvent(QEvent* e) {
    m_bOver = false;
    update();
    QPushButton::leaveEvent(e);
}
