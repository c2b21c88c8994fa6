/*
 * Provides a dock widget that holds several pages in a stack. A tab bar appears only once there
 * are two pages, and a custom title row shows the current page's icon and title with a float/dock
 * toggle. Tab changes and SetCurrentPage keep the stack, the tabs and the title in step through
 * updateTitle. While docked, the height is pinned with setFixedHeight, and the pin is released
 * while floating. SetTitleRowHeight fixes the title row, and fitTitleFont shrinks the title font
 * to fit it. Closing is refused unless it has been enabled.
 */
#include "platform/ui/dock_page_bar.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace platform::ui {

CDockPageBar::CDockPageBar(QWidget* parent) : QDockWidget(parent), CWnd(this) {
    // The title bar is ours: the current page's icon and title, and a button
    // that floats the bar or docks it again. Clicks elsewhere on it fall
    // through to the dock widget, which moves the bar.
    titleBar_ = new QWidget(this);
    auto* row = new QHBoxLayout(titleBar_);
    row->setContentsMargins(4, 2, 2, 2);
    row->setSpacing(4);
    titleIcon_ = new QLabel(titleBar_);
    titleIcon_->setFixedSize(16, 16);
    titleText_ = new QLabel(titleBar_);
    auto* floatButton = floatButton_ = new QToolButton(titleBar_);
    floatButton->setObjectName(QStringLiteral("dockFloatButton"));
    floatButton->setAutoRaise(true);
    floatButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    floatButton->setFixedSize(16, 16);
    // Toggling floating raises topLevelChanged, which adjusts the height.
    connect(floatButton, &QToolButton::clicked, this, [this] { setFloating(!isFloating()); });
    row->addWidget(titleIcon_);
    row->addWidget(titleText_, 1);
    row->addWidget(floatButton);
    setTitleBarWidget(titleBar_);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = new QTabBar(body);
    tabs_->setVisible(false);  // one page needs no tabs
    pages_ = new QStackedWidget(body);
    column->addWidget(tabs_);
    column->addWidget(pages_, 1);
    setWidget(body);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        // Guards against -1 and indexes the stack lacks.
        if (i >= 0 && i < pages_->count()) pages_->setCurrentIndex(i);
        updateTitle();
    });
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        // A floating bar takes the size it had docked; a docked one its height.
        if (floating) {
            // Releasing the fixed height lets the floating window be resized.
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
        } else if (dockedHeight_ > 0) {
            setFixedHeight(dockedHeight_);
        }
        OnWindowPosChanged();
        emit placementChanged(floating);
    });
    applyFeatures();
}

CDockPageBar::~CDockPageBar() = default;

bool CDockPageBar::Create(const QString& title, QWidget* parent, QSize defaultSize, int id) {
    // A null parent returns false and changes nothing.
    if (!parent) return false;
    setParent(parent);
    setObjectName(title);
    setWindowTitle(title);
    id_ = id;
    defaultSize_ = defaultSize;
    // The default size's height becomes the pinned docked height.
    SetDockedHeight(defaultSize.height());
    return true;
}

void CDockPageBar::AddPage(QWidget* page, const QString& title, const QIcon& icon) {
    if (!page) return;
    // info_ is indexed in step with pages_. Pages are only ever added, which keeps the two
    // aligned.
    info_.push_back({title, icon});
    pages_->addWidget(page);
    page->show();
    tabs_->addTab(icon, title);
    tabs_->setVisible(tabs_->count() > 1);
    // A newly added page always becomes the current one.
    SetCurrentPage(pages_->count() - 1);
}

int CDockPageBar::PageCount() const { return pages_->count(); }
QWidget* CDockPageBar::Page(int index) const { return pages_->widget(index); }
int CDockPageBar::CurrentPage() const { return pages_->currentIndex(); }

void CDockPageBar::SetCurrentPage(int index) {
    if (index < 0 || index >= pages_->count()) return;
    pages_->setCurrentIndex(index);
    tabs_->setCurrentIndex(index);
    updateTitle();
}

QString CDockPageBar::TitleText() const { return titleText_->text(); }

QIcon CDockPageBar::TitleIcon() const {
    const int i = pages_->currentIndex();
    return i >= 0 && i < info_.size() ? info_[i].icon : QIcon();
}

void CDockPageBar::updateTitle() {
    const int i = pages_->currentIndex();
    // With no pages the title stays as it was.
    if (i < 0 || i >= info_.size()) return;
    titleText_->setText(info_[i].title);
    // The font is fitted before the icon is drawn at the label's fixed size.
    fitTitleFont();
    const QSize iconSize = titleIcon_->size();
    titleIcon_->setPixmap(info_[i].icon.isNull() ? QPixmap() : info_[i].icon.pixmap(iconSize));
    setWindowTitle(info_[i].title);
    setWindowIcon(info_[i].icon);
}

void CDockPageBar::SetCloseEnabled(bool enabled) {
    closeEnabled_ = enabled;
    applyFeatures();
}

void CDockPageBar::applyFeatures() {
    DockWidgetFeatures f = DockWidgetMovable | DockWidgetFloatable;
    if (closeEnabled_) f |= DockWidgetClosable;
    setFeatures(f);
}

void CDockPageBar::SetDockedHeight(int height) {
    dockedHeight_ = height;
    // While floating, the height is only stored; the dock handler applies it on redocking.
    if (!isFloating() && height > 0) setFixedHeight(height);
    updateGeometry();
}

void CDockPageBar::SetTitleRowHeight(int height) {
    titleRowHeight_ = std::max(0, height);
    auto* row = static_cast<QHBoxLayout*>(titleBar_->layout());
    // Zero restores the default row: 16-pixel icon and button, free heights and the default font.
    if (titleRowHeight_ == 0) {
        titleBar_->setMinimumHeight(0);
        titleBar_->setMaximumHeight(QWIDGETSIZE_MAX);
        row->setContentsMargins(4, 2, 2, 2);
        titleIcon_->setFixedSize(16, 16);
        floatButton_->setFixedSize(16, 16);
        titleText_->setMinimumHeight(0);
        titleText_->setMaximumHeight(QWIDGETSIZE_MAX);
        titleText_->setFont(QFont());
        updateTitle();
        return;
    }
    // One pixel of margin above and below, so a 20-pixel row leaves 18 pixels inside.
    const int inner = std::max(1, titleRowHeight_ - 2);
    row->setContentsMargins(4, 1, 2, 1);
    titleIcon_->setFixedSize(inner, inner);
    floatButton_->setFixedSize(inner, inner);
    floatButton_->setIconSize(QSize(inner, inner));
    // The dock lays its title out at the row's size hint: every part of the
    // row keeps within it.
    titleText_->setFixedHeight(inner);
    titleBar_->setFixedHeight(titleRowHeight_);
    updateTitle();
}

void CDockPageBar::fitTitleFont() {
    // Without a fixed row height the font is never adjusted.
    if (titleRowHeight_ <= 0) return;
    const int inner = std::max(1, titleRowHeight_ - 2);
    const QString text = titleText_->text();
    // The largest title font whose line, in whichever faces its characters
    // come from, still fits the row.
    QFont font = titleText_->font();
    int pixels = inner;
    // Steps down from the inner height and stops at the first size whose measured line fits. A
    // 5-pixel floor is used if none fits. The bounding rectangle covers glyphs drawn from fallback
    // faces.
    for (; pixels > 5; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics fm(font);
        const int line = std::max(fm.height(), fm.boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignLeft, text).height());
        if (line <= inner) break;
    }
    font.setPixelSize(pixels);
    titleText_->setFont(font);
}

// Without a fixed height, the row's natural hint is reported.
int CDockPageBar::TitleRowHeight() const { return titleRowHeight_ > 0 ? titleRowHeight_ : titleBar_->sizeHint().height(); }

QSize CDockPageBar::sizeHint() const {
    if (defaultSize_.isValid()) {
        QSize s = defaultSize_;
        // The default width is kept, with the docked height replacing the default height.
        if (dockedHeight_ > 0) s.setHeight(dockedHeight_);
        return s;
    }
    return QDockWidget::sizeHint();
}

void CDockPageBar::closeEvent(QCloseEvent* e) {
    if (!closeEnabled_) {
        // Ignoring the event keeps the bar open.
        e->ignore();
        return;
    }
    QDockWidget::closeEvent(e);
}

void CDockPageBar::OnWindowPosChanged() {}

}  // namespace platform::ui
