// A player dialog opened modally over a stand-in main window, as the
// program opens it: double-clicks on the picture go to full screen and back
// with the dialog still shown and its modal loop still running, Esc leaves
// full screen first and closes the dialog next, and afterwards the main
// window takes a click and keys again.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace modal_full_screen {

// Runs the GUI thread's events until pred holds (the time only bounds a fault).
inline bool Until(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 20000); }

// What the test knows of the dialog under test.
struct Player {
    std::function<bool()> isFullScreen;
    std::function<QRect()> picture;          // the picture's rectangle, client coordinates
    std::function<bool()> fullLayoutShown;   // only the full-screen controls are shown
    std::function<bool()> normalLayoutShown; // every control of the windowed layout is shown
};

class MainWindow : public QWidget {
public:
    MainWindow() {
        auto* layout = new QVBoxLayout(this);
        button = new QPushButton(QStringLiteral("main"), this);
        edit = new QLineEdit(this);
        layout->addWidget(button);
        layout->addWidget(edit);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        resize(400, 200);
        move(20, 20);
    }
    QPushButton* button;
    QLineEdit* edit;
    int clicks = 0;
};

inline void DoubleClick(QWidget* dialog, QPoint at) {
    QMouseEvent e(QEvent::MouseButtonDblClick, at, dialog->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(dialog, &e);
}

// Esc as the keyboard gives it: to the focus widget, which passes it on.
inline void Escape(QWidget* dialog) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, Qt::Key_Escape);
}

// One step of a run inside the modal loop: an action, then what must hold
// after it (waited for, within a bound that only catches a fault).
struct Step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> holds;
};

// Runs the steps one by one, each from a timer of the event loop that is
// running then, so that a step that ends the modal loop is seen: the next
// steps run after doModal has returned, and say so. Returns what doModal
// returned.
inline int RunSteps(QWidget* dialog, const std::vector<Step>& steps, const std::function<int()>& doModal) {
    bool returned = false;
    size_t done = 0;
    // The steps' timers go with it: none outlives this call.
    QObject context;
    std::function<void(size_t)> run = [&](size_t i) {
        if (i == steps.size()) return;
        const Step& step = steps[i];
        EXPECT_FALSE(returned) << "the dialog had ended before: " << step.name;
        step.act();
        if (step.holds && !Until(step.holds)) {
            const QRect g = dialog->geometry(), sg = dialog->screen() ? dialog->screen()->geometry() : QRect();
            ADD_FAILURE() << step.name << "; the dialog at " << g.x() << "," << g.y() << " " << g.width() << "x"
                          << g.height() << ", its screen " << sg.width() << "x" << sg.height() << ", shown "
                          << dialog->isVisible();
        }
        done = i + 1;
        QTimer::singleShot(0, &context, [&run, i] { run(i + 1); });
    };
    QTimer::singleShot(0, &context, [&run] { run(0); });
    const int result = doModal();
    returned = true;
    EXPECT_EQ(done, steps.size()) << "the dialog ended before its last step";
    // Steps still queued run now, and fail.
    Until([&] { return done == steps.size(); });
    return result;
}

// Opens dialog modally with doModal over main and toggles full screen with
// double-clicks and Esc; then checks the main window takes input. Returns
// what doModal returned.
inline int Run(MainWindow& main, QWidget* dialog, const Player& p, const std::function<int()>& doModal) {
    QRect normal;
    auto stillModal = [&] { return dialog->isVisible() && QApplication::activeModalWidget() == dialog; };
    auto filled = [&] {
        QScreen* s = dialog->screen();
        return stillModal() && p.isFullScreen() && s && dialog->geometry() == s->geometry() && p.fullLayoutShown() &&
               p.picture().width() > dialog->width() / 2;
    };
    auto restored = [&] {
        return stillModal() && !p.isFullScreen() && dialog->geometry() == normal && p.normalLayoutShown();
    };
    auto dblclick = [&] { DoubleClick(dialog, p.picture().center()); };
    const std::vector<Step> steps = {
        {"opened", [&] {}, [&] { return stillModal() && p.normalLayoutShown() && (normal = dialog->geometry(), true); }},
        {"double-click: full screen", dblclick, filled},
        {"double-click: back", dblclick, restored},
        {"double-click: full screen again", dblclick, filled},
        {"double-click: back again", dblclick, restored},
        {"double-click: full screen for Esc", dblclick, filled},
        {"Esc in full screen: back, still open", [&] { Escape(dialog); }, restored},
        {"Esc in the window: closed", [&] { Escape(dialog); }, nullptr},
    };
    const int result = RunSteps(dialog, steps, doModal);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The main window takes a click and keys.
    main.activateWindow();
    EXPECT_TRUE(Until([&] { return main.isActiveWindow(); }));
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(main.clicks, 1) << "the main window took no click";
    main.edit->setFocus();
    QTest::keyClicks(main.edit, QStringLiteral("ok"));
    EXPECT_EQ(main.edit->text(), QStringLiteral("ok")) << "the main window took no keys";
    return result;
}

}  // namespace modal_full_screen
