// For the exit signal tests: a program that watches the exit signals with the given grace and
// prints "ready" once it does. In "loop" mode its event loop runs, and it prints each signal that
// reaches it and ends. In "stuck" mode its one thread never returns to the event loop, as code
// that blocks would; it prints "still stuck" each time a signal interrupts the wait.
//
//   exit_signals_child loop|stuck GRACE_SECONDS

#include "signals/exit_signals.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "loop") != 0 && std::strcmp(argv[1], "stuck") != 0)) {
        std::fprintf(stderr, "usage: exit_signals_child loop|stuck GRACE_SECONDS\n");
        return 2;
    }
    sdx::ExitSignals exitSignals(nullptr, std::chrono::seconds(std::atoi(argv[2])));
    if (!exitSignals.status()) {
        std::fprintf(stderr, "%s\n", qPrintable(exitSignals.status().reason()));
        return 1;
    }
    QObject::connect(&exitSignals, &sdx::ExitSignals::received, &app, [](int signalNumber) {
        std::printf("received %d\n", signalNumber);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::strcmp(argv[1], "stuck") == 0) {
        for (;;) {
            ::pause();
            std::printf("still stuck\n");
            std::fflush(stdout);
        }
    }
    return app.exec();
}
