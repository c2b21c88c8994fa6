// The docking page bar: a bar that docks along any edge of a frame or floats
// in a small window of its own, and holds one or more pages (dialogs created
// as children), each with a title and an icon. The title bar shows the
// current page's title and icon. The bar can be moved and floated; whether
// it can be closed is the owner's choice (SetCloseEnabled): a bar that
// cannot be closed has no close button, docked or floating, and ignores
// every request to close (the window manager's included).
//
//   m_wndDockPageBar.Create(QStringLiteral("DockPageBar"), frame, QSize(400, 268), 1233);
//   frame->addDockWidget(Qt::BottomDockWidgetArea, &m_wndDockPageBar);
//   m_wndDockPageBar.AddPage(&m_wndCtrlPanel1, LoadString(108), LoadIcon(102));
#pragma once

#include "platform/ui/wnd.h"

#include <QDockWidget>
#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>

class QLabel;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace platform::ui {

class CDockPageBar : public QDockWidget, public CWnd {
    Q_OBJECT

public:
    explicit CDockPageBar(QWidget* parent = nullptr);
    ~CDockPageBar() override;

    // Names the bar, gives it its parent frame, its default size (the page
    // area and title bar together) and its id. False when there is no parent.
    virtual bool Create(const QString& title, QWidget* parent, QSize defaultSize, int id);
    int GetDlgCtrlID() const { return id_; }

    // Adds a page (reparented into the bar) and makes it current.
    void AddPage(QWidget* page, const QString& title, const QIcon& icon);
    int PageCount() const;
    QWidget* Page(int index) const;
    int CurrentPage() const;
    void SetCurrentPage(int index);
    // The title and icon the title bar shows now.
    QString TitleText() const;
    QIcon TitleIcon() const;

    void SetCloseEnabled(bool enabled);
    bool IsCloseEnabled() const { return closeEnabled_; }

    // Whether the bar sits in one of its frame's four dock areas.
    bool IsDocked() const { return !isFloating(); }

    // The height the bar asks its frame for while docked at the top or
    // bottom (title bar included).
    void SetDockedHeight(int height);
    int DockedHeight() const { return dockedHeight_; }

    // The height of the bar's own title row (the gripper): its icon, title
    // and float button shrink to fit in it, so that a low bar leaves its
    // page the room the page needs. 0 lets the row take its natural height.
    void SetTitleRowHeight(int height);
    int TitleRowHeight() const;

    QSize sizeHint() const override;

signals:
    // After the bar was floated or docked again (its window changed).
    void placementChanged(bool floating);

protected:
    void closeEvent(QCloseEvent* e) override;
    // After the bar moved between docked and floating (WM_WINDOWPOSCHANGED).
    virtual void OnWindowPosChanged();

private:
    void updateTitle();
    void applyFeatures();
    void fitTitleFont();

    int id_ = 0;
    bool closeEnabled_ = true;
    int dockedHeight_ = 0;
    int titleRowHeight_ = 0;
    QSize defaultSize_;
    QWidget* titleBar_ = nullptr;
    QLabel* titleIcon_ = nullptr;
    QLabel* titleText_ = nullptr;
    QToolButton* floatButton_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    struct PageInfo {
        QString title;
        QIcon icon;
    };
    QList<PageInfo> info_;
};

}  // namespace platform::ui
