// quillon: the windowed program.
#include "app/QuillonApp.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QThread>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Under X11 the toolkit's accessibility bridge talks D-Bus, and the toolkit
// keeps a thread for its bus connections that it would stop only in its own
// static clean-up, after main. The bus interface object lives on that
// thread, which is how it is found here; without a bus there is nothing to
// find and the thread is left to the toolkit. Call while the application
// still exists; the thread is stopped by EndDBusThread once it is gone.
QThread* FindDBusThread() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QThread* thread = bus.isConnected() && bus.interface() ? bus.interface()->thread() : nullptr;
    if (!thread || thread == QThread::currentThread() ||
        std::strcmp(thread->metaObject()->className(), "QDBusConnectionManager") != 0)
        return nullptr;
    return thread;
}

// Ends the toolkit's D-Bus thread, which closes the bus connections as the
// toolkit's own clean-up would; nothing talks D-Bus once the application is
// gone. Bounded: a thread that does not end in time is left as it was.
void EndDBusThread(QThread* thread) {
    if (!thread) return;
    thread->quit();
    thread->wait(2000);
}

int CountThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The threads still running and their names ("3 quillon,gmain,dconf").
std::string ThreadReport() {
    // The toolkit's threads were waited for, but the system may take a moment
    // to let go of one that has just returned.
    for (int i = 0; i < 100 && CountThreads() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// While the toolkit opens its display, its messages are held back: a start
// that finds none ends with one line and status 1 instead of the toolkit's
// abort. A start that works passes them on as they came.
QStringList g_heldMessages;

void HoldDuringStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const QByteArray display = qgetenv("DISPLAY");
        const std::string where = display.isEmpty() ? std::string("DISPLAY is not set")
                                                    : "DISPLAY=" + display.toStdString();
        std::fprintf(stderr, "quillon: cannot start: no display to open (%s)\n", where.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    g_heldMessages.append(qFormatLogMessage(type, context, message));
}

void PassHeldMessages() {
    for (const QString& m : g_heldMessages) std::fprintf(stderr, "%s\n", qPrintable(m));
    std::fflush(stderr);
    g_heldMessages.clear();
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
    // A lock that cannot be taken at all is a fault of the configuration.
    std::string lockFailure;
    if (!theApp.ClaimInstance(&lockFailure)) {
        if (lockFailure.empty()) return 0;
        std::fprintf(stderr, "quillon: cannot start: %s\n", lockFailure.c_str());
        return 1;
    }
    int status = 0;
    QThread* dbusThread = nullptr;
    {
        int qtArgc = argc;
        const QtMessageHandler previous = qInstallMessageHandler(&HoldDuringStart);
        QApplication app(qtArgc, argv);
        qInstallMessageHandler(previous);
        PassHeldMessages();
        status = theApp.Run(static_cast<int>(args.size()), args.data());
        dbusThread = FindDBusThread();
    }
    EndDBusThread(dbusThread);
    if (!qEnvironmentVariableIsEmpty("QUILLON_TRACE_STARTUP")) {
        std::fprintf(stdout, "quillon: threads at exit: %s\n", ThreadReport().c_str());
        std::fflush(stdout);
    }
    return status;
}
