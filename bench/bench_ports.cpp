// What the live port list and reconnection cost: one scan of the system's ports, the discovery
// source at rest, and the real window while it waits for a lost line to come back (a --port link
// to a pseudo-terminal, removed and made again). CPU is the process's own, from getrusage.
//
//   bench_ports [--seconds N]     N: how long each wait is measured (default 10)

#include "app/form1.h"
#include "app/prompts.h"
#include "serial/port_discovery.h"
#include "serial/port_watch.h"
#include "support/cpu_time.h"
#include "support/pty_line.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace sdx;

namespace {

// Runs the event loop for the given time and returns the share of one core it used.
double idleShare(int seconds)
{
    const double before = test::ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // An event loop that sleeps until something is due, as the program's own does (QTest::qWait
    // would wake it every few milliseconds).
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (test::ProcessCpuSeconds() - before) / (double(clock.nsecsElapsed()) / 1e9);
}

class SilentPrompts : public Prompts {
public:
    void message(const QString &text, const QString &detail) override
    {
        std::printf("  message: %s %s\n", qPrintable(text), qPrintable(detail));
    }
    std::optional<QString> input(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> file(const FileRequest &) override { return std::nullopt; }
};

void scanCost()
{
    constexpr int kScans = 200;
    qsizetype ports = 0;
    QElapsedTimer clock;
    clock.start();
    const double before = test::ProcessCpuSeconds();
    for (int i = 0; i < kScans; ++i)
        ports = DiscoverPorts().size();
    std::printf("one scan of the system's ports (%lld listed): %.3f ms wall, %.3f ms CPU\n",
                static_cast<long long>(ports), double(clock.nsecsElapsed()) / 1e6 / kScans,
                (test::ProcessCpuSeconds() - before) * 1e3 / kScans);
}

void discoveryAtRest(int seconds)
{
    const double base = idleShare(seconds);
    const std::unique_ptr<PortDiscovery> discovery = SystemDiscovery();
    int changes = 0;
    QObject::connect(discovery.get(), &PortDiscovery::changed, discovery.get(),
                     [&changes] { ++changes; });
    const double share = idleShare(seconds);
    std::printf("discovery at rest (%s) over %d s: %.4f %% of a core (event loop alone: %.4f %%), "
                "%d changes\n",
                qPrintable(discovery->method()), seconds, share * 100, base * 100, changes);
}

void waitingForALostLine(int seconds)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("board"));
    std::optional<PseudoTerminal> pty(test::MakeTerminal());
    QFile::link(pty->portPath(), link);
    std::unique_ptr<PortDiscovery> discovery = SystemDiscovery();
    Result<PortRegistry> registry
        = PortRegistry::create(discovery->ports(), {PortCandidate{link, QString()}});
    if (!registry)
        qFatal("%s", qPrintable(registry.reason()));
    SilentPrompts prompts;
    Form1 form(registry->listed(), prompts);
    form.watchPorts(std::make_unique<PortWatch>(registry.value(), std::move(discovery)));
    form.mnuViewReconnect()->setChecked(true);
    form.show();
    auto *comList = form.findChild<QComboBox *>(QStringLiteral("comList"));
    auto *baudList = form.findChild<QComboBox *>(QStringLiteral("baudList"));
    const int row = comList->count() - 1;
    comList->setCurrentIndex(row);
    Q_EMIT comList->activated(row);
    baudList->setCurrentIndex(4);
    form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
    if (!form.comm().portOpen())
        qFatal("the link did not open");

    QTest::qWait(500);
    const double open = idleShare(seconds);
    QFile::remove(link);
    pty.reset();
    if (!QTest::qWaitFor(
            [&] { return form.connection().state() == PortConnection::State::Waiting; }))
        qFatal("the loss was not seen");
    const double waiting = idleShare(seconds);
    QElapsedTimer back;
    pty.emplace(test::MakeTerminal());
    QFile::link(pty->portPath(), link);
    back.start();
    const bool reopened = QTest::qWaitFor([&] { return form.comm().portOpen(); }, 5000);
    std::printf("the window, connected and idle, over %d s: %.4f %% of a core\n", seconds,
                open * 100);
    std::printf("the window waiting for a lost line, over %d s: %.4f %% of a core\n", seconds,
                waiting * 100);
    std::printf("reopened%s %.0f ms after the link came back (the retry look every %d ms)\n",
                reopened ? "" : "NOT within 5 s:", double(back.elapsed()),
                PortConnection::kRetryMs);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    int seconds = 10;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--seconds"));
        at >= 0 && at + 1 < arguments.size())
        seconds = std::max(1, arguments[at + 1].toInt());
    scanCost();
    discoveryAtRest(seconds);
    waitingForALostLine(seconds);
    return 0;
}
