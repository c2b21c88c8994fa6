// quillon: the windowed program.
#include "app/QuillonApp.h"

#include <QApplication>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // X11 (or XWayland): a Wayland session forbids placing the window and
    // putting back a rectangle.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // The camera switches are read from the arguments as they were given,
    // before Qt takes its own out.
    std::vector<char*> args(argv, argv + argc);
    // A second copy ends before the toolkit starts: no window, no message.
    if (!theApp.ClaimInstance()) return 0;
    int status = 0;
    {
        int qtArgc = argc;
        QApplication app(qtArgc, argv);
        status = theApp.Run(static_cast<int>(args.size()), args.data());
    }
    if (!qEnvironmentVariableIsEmpty("QUILLON_TRACE_STARTUP")) {
        std::fprintf(stdout, "quillon: threads at exit: %d\n", ThreadCount());
        std::fflush(stdout);
    }
    return status;
}
