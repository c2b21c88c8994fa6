/*
 * Shows text with marked links as a rich-text label whose anchors point only at "#" plus the
 * link's index. SetLinkText rewrites the markup and keeps each link's own href. Activating an
 * anchor by mouse, by keyboard or through ClickLink reports NM_CLICK with that index as the item.
 */
#include "platform/ui/link_ctrl.h"

#include <QKeyEvent>
#include <QRegularExpression>

namespace platform::ui {

CLinkCtrl::CLinkCtrl(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    // Each anchor is "#N", so dropping the first character leaves the index; a reference that does
    // not parse is ignored.
    connect(this, &QLabel::linkActivated, this, [this](const QString& ref) {
        bool ok = false;
        int i = ref.mid(1).toInt(&ok);
        if (ok) ClickLink(i);
    });
}

void CLinkCtrl::SetLinkText(const QString& marked) {
    // <a ...>text</a>, the href in double quotes when there is one.
    static const QRegularExpression link(QStringLiteral("<a(?:\\s+href=\"([^\"]*)\")?\\s*>(.*?)</a>"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Example: 'See <a href="x">docs</a>.' gives html 'See <a href="#0">docs</a>.', plain 'See
    // docs.' and hrefs_ ["x"]. Text outside links is escaped, and a link without an href stores an
    // empty href.
    QString html, plain;
    hrefs_.clear();
    int at = 0;
    auto it = link.globalMatch(marked);
    while (it.hasNext()) {
        auto m = it.next();
        QString before = marked.mid(at, m.capturedStart() - at);
        html += before.toHtmlEscaped();
        plain += before;
        // Internal references only: the label never opens anything itself.
        html += QStringLiteral("<a href=\"#%1\">%2</a>").arg(hrefs_.size()).arg(m.captured(2).toHtmlEscaped());
        plain += m.captured(2);
        hrefs_.append(m.captured(1));
        at = m.capturedEnd();
    }
    html += marked.mid(at).toHtmlEscaped();
    plain += marked.mid(at);
    plain_ = plain;
    setText(html);
}

QString CLinkCtrl::GetItemUrl(int nLink) const { return nLink >= 0 && nLink < hrefs_.size() ? hrefs_[nLink] : QString(); }

void CLinkCtrl::ClickLink(int nLink) {
    if (nLink >= 0 && nLink < hrefs_.size()) Notify(NM_CLICK, NotifyInfo(nLink));
}

void CLinkCtrl::keyPressEvent(QKeyEvent* e) {
    // One link: Enter or Space follows it wherever the keyboard focus is.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && hrefs_.size() == 1) {
        ClickLink(0);
        return;
    }
    // With no link or several, the label's own key handling applies.
    QLabel::keyPressEvent(e);
}

QWidget* MakeLinkCtrl(const ControlTemplate& c, QWidget* parent) {
    auto* l = new CLinkCtrl(parent);
    l->SetLinkText(c.text);
    return l;
}

}  // namespace platform::ui
