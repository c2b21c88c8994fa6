// The link control ("link" kind): a line of text in which the parts written
// <a>like this</a> (or <a href="...">like this</a>) are links. Everything
// else is shown as plain text, never as markup. Clicking a link, or Enter or
// Space while it has the focus, notifies NM_CLICK with the link's index
// (item); the dialog decides what to open.
#pragma once

#include "platform/ui/controls.h"

#include <QLabel>
#include <QStringList>

namespace platform::ui {

class CLinkCtrl : public QLabel, public NotifySource {
    Q_OBJECT

public:
    explicit CLinkCtrl(QWidget* parent = nullptr);

    // Takes text with <a> parts; the text without the tags is what Text()
    // and the template's text read as.
    void SetLinkText(const QString& marked);
    QString Text() const { return plain_; }
    int GetLinkCount() const { return static_cast<int>(hrefs_.size()); }
    // The href of a link, empty when it has none or there is no such link.
    QString GetItemUrl(int nLink) const;
    // What a click on a link does (tests and keyboard).
    void ClickLink(int nLink);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString plain_;
    QStringList hrefs_;
};

QWidget* MakeLinkCtrl(const ControlTemplate& c, QWidget* parent);

}  // namespace platform::ui
