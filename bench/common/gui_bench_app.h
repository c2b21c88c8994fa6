// What the benchmarks of the program's windows start with: Qt's offscreen
// platform and the silent audio back end unless the environment names
// others, the application object, the program's resources from the source
// tree, and Google Benchmark's own flags taken off the command line. The
// program defines QUILLON_SOURCE_DIR.
#pragma once

#include "platform/ui/resources.h"

#include <QApplication>
#include <QtGlobal>
#include <benchmark/benchmark.h>

namespace benchsupport {

class GuiBenchApp {
public:
    GuiBenchApp(int& argc, char** argv) : app_(argc, argv) {
        platform::ui::SetResourceRoot(QStringLiteral(QUILLON_SOURCE_DIR "/quillon/res"));
        benchmark::Initialize(&argc, argv);
    }

private:
    // Set before the application object exists, which reads them.
    struct HeadlessDefaults {
        HeadlessDefaults() {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            if (qEnvironmentVariableIsEmpty("QUILLON_AUDIO_BACKEND")) qputenv("QUILLON_AUDIO_BACKEND", "null");
        }
    };
    HeadlessDefaults defaults_;
    QApplication app_;
};

}  // namespace benchsupport
