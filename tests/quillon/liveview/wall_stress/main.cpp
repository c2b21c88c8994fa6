// The wall tests need a GUI application (offscreen in CI) and the program's
// resources (arrows, the overlay's dialog, the string tables).
#include "platform/ui/resources.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUILLON_AUDIO_BACKEND")) qputenv("QUILLON_AUDIO_BACKEND", "null");
    QApplication app(argc, argv);
    platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
