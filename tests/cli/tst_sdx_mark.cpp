// sdx mark against real processes on a real pseudo-terminal: sdx record holds the port, another
// sdx record and sdx stream join it, and the mark lands in both recordings and in the stream, in
// its place among the frames; used wrongly or with nobody holding the port, it marks nothing.

#include "service/socket_place.h"
#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/waiting.h"

#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

// Each row gets its own terminal and runtime folder. The sdx processes of a row share both and
// find each other through the socket that goes with the holder of the port; files_ lives on for
// the whole object.
class TestSdxMark : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aMarkLandsInEveryRecordingOfTheLineAmongItsFrames();
    void withoutAHolderOrATextNothingIsMarked_data();
    void withoutAHolderOrATextNothingIsMarked();

private:
    QStringList environment() const
    {
        // Points the programs at the row's own folder, so that they do not meet an sdx of the
        // user's session.
        return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime_->path()};
    }
    // The path serves two checks: a live socket tells that the holder is ready, and no file here
    // tells that a failed mark left none behind.
    QString socket() const { return runtime_->path() + QStringLiteral("/sdx/COM301"); }
    QStringList port() const { return {QStringLiteral("--port"), pty_->portPath()}; }
    QStringList line() const { return port() + QStringList{"--baud", "9600"}; }
    SdxRun mark(const QString &text) const
    {
        return RunSdx(QStringList{QStringLiteral("mark")} + port() + QStringList{text},
                      environment());
    }
    // Writes the frame until the process has printed it.
    bool seenBy(SdxProcess &process, float value, const QByteArray &text)
    {
        // A frame written before the process has joined may not reach it, so the frame is written
        // again on every try. The recordings can therefore hold it several times.
        return RunUntil(
            [&] {
                WriteDevice(*pty_, FrameBytes({value}));
                return process.awaitOut(text, 50);
            },
            20'000);
    }

    QTemporaryDir files_;
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<PseudoTerminal> pty_;
};

void TestSdxMark::init()
{
    runtime_ = std::make_unique<QTemporaryDir>();
    pty_ = std::make_unique<PseudoTerminal>(MakeTerminal());
}

void TestSdxMark::cleanup()
{
    pty_.reset();
    runtime_.reset();
}

namespace {

// The rows' directions with the text of marks and the first value of frames: "in 1", "mark A".
QStringList rowTexts(const QList<QStringList> &rows)
{
    QStringList texts;
    // value() gives an empty string for a column that a row lacks, where an index would be out of
    // range.
    for (const QStringList &row : rows)
        texts.append(row.value(2) + QLatin1Char(' ') + row.value(4));
    // Undoes the repeats of seenBy: "in 1", "in 1", "mark A", "in 2" becomes "in 1", "mark A", "in
    // 2". The first of equal texts stays, wherever the others stand.
    texts.removeDuplicates();
    return texts;
}

} // namespace

void TestSdxMark::aMarkLandsInEveryRecordingOfTheLineAmongItsFrames()
{
    const QString held = files_.filePath(QStringLiteral("held.csv"));
    const QString joined = files_.filePath(QStringLiteral("joined.csv"));
    SdxProcess holder(QStringList{QStringLiteral("record")} + line()
                          + QStringList{"--output", held},
                      environment());
    // The other two must find a holder to join, so they start only once its socket answers.
    QVERIFY2(RunUntil([&] { return service::ProbeSocket(socket()) == service::SocketState::Live; },
                      20'000),
             holder.err().constData());
    SdxProcess recorder(QStringList{QStringLiteral("record")} + line()
                            + QStringList{"--output", joined},
                        environment());
    // Its header is written once it has joined.
    QVERIFY(RunUntil([&] { return ReadAll(joined).startsWith("time,"); }, 20'000));
    SdxProcess json(QStringList{"stream", "--format", "json"} + port(), environment());
    // Frame 1 is known to be out before the mark is sent, and frame 2 is first written after both
    // marks; this fixes the order expected below.
    QVERIFY(seenBy(json, 1, "{\"in\":[1],"));

    // The blanks around the text are dropped, while the quotes and the comma have to survive both
    // JSON and CSV.
    const SdxRun marked = mark(QStringLiteral("  Valve \"A\", open\t"));
    QVERIFY2(marked.exitCode == 0, marked.err.constData());
    QCOMPARE(marked.err, QByteArray());
    QVERIFY(json.awaitOut(R"({"mark":"Valve \"A\", open","t":)"));
    // A text of 300 characters is accepted, but just its first 200 are recorded.
    const QString longText(300, QLatin1Char('x'));
    QCOMPARE(mark(longText).exitCode, 0);
    QVERIFY(seenBy(json, 2, "{\"in\":[2],"));

    // Only the holder gets the signal; the recorder that joined it has to end by itself, also with
    // status 0.
    holder.signal(SIGTERM);
    QVERIFY(holder.finish());
    QVERIFY(recorder.finish());
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(recorder.exitCode(), 0);
    const QStringList expected{"in 1", "mark Valve \"A\", open",
                               QStringLiteral("mark ") + longText.left(200), "in 2"};
    QCOMPARE(rowTexts(RecordedRows(ReadAll(held))), expected);
    QCOMPARE(rowTexts(RecordedRows(ReadAll(joined))), expected);
}

void TestSdxMark::withoutAHolderOrATextNothingIsMarked_data()
{
    QTest::addColumn<QStringList>("arguments");
    // 2 goes with wrong arguments, 1 with a good line that finds no holder or no such port.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // PTY stands for the terminal's path.
    QTest::newRow("no port") << QStringList{"mark", "text"} << 2 << "'--port' is required";
    QTest::newRow("no text") << QStringList{"mark", "--port", "PTY"} << 2 << "not blank";
    QTest::newRow("a blank text") << QStringList{"mark", "--port", "PTY", " ", "\t"} << 2
                                  << "not blank";
    QTest::newRow("a baud rate") << QStringList{"mark", "--port", "PTY", "--baud", "9600", "x"} << 2
                                 << "--baud";
    QTest::newRow("nobody holds the port")
        << QStringList{"mark", "--port", "PTY", "valve open"} << 1 << "no program holds PTY";
    QTest::newRow("no such port") << QStringList{"mark", "--port", "COM999", "valve open"} << 1
                                  << "there is no port COM999";
}

void TestSdxMark::withoutAHolderOrATextNothingIsMarked()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    arguments.replaceInStrings(QStringLiteral("PTY"), pty_->portPath());
    const SdxRun run = RunSdx(arguments, environment());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.err).contains(says.replace("PTY", pty_->portPath())),
             run.err.constData());
    QCOMPARE(run.out, QByteArray());
    // A mark that finds no holder must not leave a socket of its own.
    QVERIFY(!QFileInfo::exists(socket()));
}

QTEST_GUILESS_MAIN(TestSdxMark)
#include "tst_sdx_mark.moc"
