// quillon: the windowed program.
#include "app/QuillonApp.h"

#include <QApplication>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The threads still running and their names ("3 quillon,gmain,dconf").
std::string ThreadReport() {
    int n = 0;
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++n;
            char name[64] = {};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = 0;
                std::fclose(f);
            }
            names += (names.empty() ? "" : ",") + std::string(name);
        }
        closedir(d);
    }
    return std::to_string(n) + " " + names;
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
        std::fprintf(stdout, "quillon: threads at exit: %s\n", ThreadReport().c_str());
        std::fflush(stdout);
    }
    return status;
}
