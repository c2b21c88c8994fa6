// One QApplication for a GUI test program (offscreen unless told otherwise).
#pragma once

#include <QApplication>
#include <gtest/gtest.h>

namespace gui_test {

inline QApplication*& AppSlot() {
    static QApplication* app = nullptr;
    return app;
}

inline QApplication* App() {
    QApplication*& app = AppSlot();
    if (!app) app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override { App(); }
    // The application goes before the process ends, so that leak checks
    // see only real leaks.
    void TearDown() override {
        delete AppSlot();
        AppSlot() = nullptr;
    }
};

// Registers the environment from the including test file.
inline const bool kRegistered = (::testing::AddGlobalTestEnvironment(new Environment), true);

}  // namespace gui_test
