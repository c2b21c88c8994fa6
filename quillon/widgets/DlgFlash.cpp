#include "widgets/DlgFlash.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace platform::ui;

CDlgFlash::CDlgFlash(const QString& lpTipText, unsigned nTimeWait_sec, QWidget* pParent)
    : CDialog(IDD, pParent),
      m_nSecLeft(static_cast<int>(std::clamp(nTimeWait_sec, 1u, 86400u))),
      m_strTip(lpTipText) {}

CDlgFlash::~CDlgFlash() = default;

bool CDlgFlash::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_STATIC_TIP, m_strTip);
    if (auto* tip = DlgItem<QLabel>(IDC_STATIC_TIP)) {
        // White text straight on the black box.
        QPalette p = tip->palette();
        p.setColor(QPalette::WindowText, m_crText);
        tip->setPalette(p);
        tip->setAutoFillBackground(false);
        tip->setAttribute(Qt::WA_TranslucentBackground);
    }

    // Fully opaque; where the platform has no window opacity it is a plain
    // opaque window anyway.
    setWindowOpacity(1.0);

    // The window's shape: a rounded rectangle with a 16 x 16 corner ellipse.
    m_rcClient = rect();
    QBitmap mask(m_rcClient.size());
    mask.fill(Qt::color0);
    {
        QPainter p(&mask);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::color1);
        p.drawRoundedRect(QRectF(m_rcClient), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
    }
    setMask(mask);

    m_nTimerId = SetTimer(kTimerId, 1000);
    m_bCloseNow = 0;
    return true;
}

void CDlgFlash::OnTimer(int id) {
    if (id != kTimerId) return;
    --m_nSecLeft;
    if (m_nSecLeft <= 0 || m_bCloseNow) {
        // Stop counting: the close is queued and a further tick must not
        // queue another.
        KillTimer(kTimerId);
        PostMessage(WM_CLOSE);
    }
}

bool CDlgFlash::PreTranslateMessage(QObject* target, QEvent* e) {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
    }
    return CDialog::PreTranslateMessage(target, e);
}

void CDlgFlash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(m_crBkgnd);
    // The box from (left + 2, top + 2) to (right - 3, bottom - 3); the
    // dialog's own background shows in the thin margin inside the shape.
    QRectF box(2.5, 2.5, width() - 5.0 - 1.0, height() - 5.0 - 1.0);
    p.drawRoundedRect(box, kCornerEllipse / 2.0, kCornerEllipse / 2.0);
}
