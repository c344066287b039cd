#pragma once

// The sdx program run as a process the way a script over SSH runs it: no display server named,
// no platform chosen, SIGPIPE and SIGXFSZ at their default dispositions as a shell leaves them
// (whatever the test process does with them). The test plays the device on a pseudo-terminal
// meanwhile. The test program names the program: SDX_PROGRAM, unless a test gives another path.

#include "protocol/frame_format.h"
#include "support/csv_reading.h"
#include "support/files.h"
#include "support/pty_line.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <functional>
#include <memory>

namespace sdx::test {

class SdxProcess {
public:
    // environment: "NAME=value" entries added to the caller's own; childSetup runs in the child
    // before sdx starts (a resource limit, another user).
    explicit SdxProcess(const QStringList &arguments, const QStringList &environment = {},
                        const std::function<void()> &childSetup = {},
                        const QString &program = QStringLiteral(SDX_PROGRAM))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // Each sdx serves its line in a folder of its own unless the test shares one between
        // them, so that tests running at once never meet through a port number they both use.
        if (!std::any_of(environment.cbegin(), environment.cend(), [](const QString &entry) {
                return entry.startsWith(QLatin1String("XDG_RUNTIME_DIR="));
            })) {
            runtime_ = std::make_unique<QTemporaryDir>();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        }
        for (const QString &entry : environment)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process_.setProcessEnvironment(env);
        process_.setChildProcessModifier([childSetup] {
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGXFSZ, SIG_DFL);
            if (childSetup)
                childSetup();
        });
        process_.start(program, arguments);
        if (!process_.waitForStarted())
            qFatal("sdx did not start");
    }
    ~SdxProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    SdxProcess(const SdxProcess &) = delete;
    SdxProcess &operator=(const SdxProcess &) = delete;

    // Waits for the end; false when sdx is still running after timeoutMs.
    bool finish(int timeoutMs = 30000) { return process_.waitForFinished(timeoutMs); }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // The exit status, or -1 when sdx did not end normally.
    int exitCode() const
    {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QByteArray out() { return out_ += process_.readAllStandardOutput(); }
    // Waits until standard output holds text.
    bool awaitOut(const QByteArray &text, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!out().contains(text) && !deadline.hasExpired())
            process_.waitForReadyRead(20);
        return out_.contains(text);
    }
    QByteArray err() { return err_ += process_.readAllStandardError(); }

private:
    std::unique_ptr<QTemporaryDir> runtime_;
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

struct SdxRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline SdxRun RunSdx(const QStringList &arguments, const QStringList &environment = {},
                     const std::function<void()> &childSetup = {},
                     const QString &program = QStringLiteral(SDX_PROGRAM))
{
    SdxProcess sdx(arguments, environment, childSetup, program);
    if (!sdx.finish())
        return {-1, {}, "sdx did not end"};
    return {sdx.exitCode(), sdx.out(), sdx.err()};
}

// The rows of a recording below its header, or nothing while it is no complete CSV yet.
inline QList<QStringList> RecordedRows(const QByteArray &csv)
{
    const auto table = ReadCsv(csv);
    return table && !table->isEmpty() ? table->mid(1) : QList<QStringList>{};
}

// The frame a recorded row carries: its count and value cells read back as floats.
inline std::optional<Frame> RowFrame(const QStringList &row)
{
    if (row.size() != 4 + qsizetype(kMaxGroups))
        return std::nullopt;
    bool ok = false;
    const int count = row[3].toInt(&ok);
    if (!ok || count < 0 || count > int(kMaxGroups))
        return std::nullopt;
    Frame frame;
    for (int c = 0; c < count; ++c) {
        const QByteArray text = row[4 + c].toLatin1();
        float value = 0;
        const auto [end, error]
            = std::from_chars(text.constData(), text.constData() + text.size(), value);
        if (error != std::errc() || end != text.constData() + text.size())
            return std::nullopt;
        frame.append(value);
    }
    return frame;
}

// Waits until the file begins with text.
inline bool AwaitFileStart(const QString &path, const QByteArray &text, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!ReadAll(path).startsWith(text) && !deadline.hasExpired())
        QTest::qWait(10);
    return ReadAll(path).startsWith(text);
}

// Waits until the file is a CSV of a header and at least rows rows (one of them of the direction,
// when one is named).
inline bool AwaitRows(const QString &path, qsizetype rows, const QString &direction = {},
                      int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto table = ReadCsv(ReadAll(path));
        const bool found
            = table && !table->isEmpty() && table->size() > rows
              && (direction.isEmpty()
                  || std::any_of(table->cbegin(), table->cend(), [&](const QStringList &row) {
                         return row.value(2) == direction;
                     }));
        if (found)
            return true;
        QTest::qWait(20);
    }
    return false;
}

} // namespace sdx::test
