// The small buttons of the button kit the control panel carries (hidden in
// this build): a push button or push-like check box drawn from two bitmaps,
// one while the pointer is over it and one otherwise, with white as the
// transparent colour; an optional tooltip; and, for one of them, a pop-up
// menu shown when it is clicked, whose command goes to an owner window.
//
//   auto* b = new CKitButton;
//   b->Attach(118, panel);            // takes control 118's place
//   b->SetBitmaps(302, 301);          // pointer over / normal
//   b->SetTooltipText(LoadString(404));
#pragma once

#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"

#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <memory>

namespace platform::ui {
class CDialog;
}

class CKitButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr unsigned kTransparent = 0xFFFFFF;

    CKitButton();
    ~CKitButton() override;

    // Takes the place of control id of dlg, keeping its check-box nature
    // (a push-like check box toggles itself when clicked). False when the
    // dialog has no such control.
    bool Attach(int id, platform::ui::CDialog* dlg);
    void SetBitmaps(unsigned over, unsigned normal);
    // An empty text removes the tooltip.
    void SetTooltipText(const QString& text);
    QString TooltipText() const { return toolTip(); }
    // Loads menu `menuId` (again, in the current language) and shows its
    // first pop-up below the button on a click; the chosen command is posted
    // to owner. False when the menu cannot be loaded.
    bool SetMenu(unsigned menuId, platform::ui::CWnd* owner);
    platform::ui::CMenu* Menu() const { return m_menu.get(); }
    bool HasBitmaps() const { return !m_normal.isNull() && !m_over.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void ShowMenu();

    QPixmap m_over;
    QPixmap m_normal;
    bool m_bOver = false;
    std::unique_ptr<platform::ui::CMenu> m_menu;
    platform::ui::CWnd* m_pMenuOwner = nullptr;
};
