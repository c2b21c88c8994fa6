// A program with the termination-signal handling of quillon and a GUI
// thread that does what the test asks: "loop" runs the event loop, "block"
// blocks in open() of a FIFO nobody writes to (the hang of a file dialog's
// FIFO), "slow" takes up the signal and then needs argv[3] ms to end.
// argv[2]: the watchdog's grace in ms (0: the default). Prints "ready"
// once the handlers are in place.
#include "app/shutdown_signals.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const long graceMs = std::strtol(argv[2], nullptr, 10);
    const long slowMs = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    QCoreApplication app(argc, argv);
    ShutdownSignals handlers(
        [&](int) {
            if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
            QCoreApplication::exit(0);
        },
        graceMs > 0 ? std::chrono::milliseconds(graceMs) : ShutdownSignals::kDefaultGrace);
    if (!handlers.installed()) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    if (mode == "block") {
        const std::string fifo = "/tmp/quillon-signals-fifo-" + std::to_string(getpid());
        ::mkfifo(fifo.c_str(), 0600);
        const int fd = ::open(fifo.c_str(), O_RDONLY);  // never returns
        if (fd >= 0) ::close(fd);
        ::unlink(fifo.c_str());
        return 4;
    }
    return QCoreApplication::exec();
}
