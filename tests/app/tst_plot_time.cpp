// The live plot's time and marks, on a real line: the history kept from the port's opening, the
// axis on the wall clock, the marks drawn and exported, and the export against a recording and a
// review of the same run.

#include "plot_helpers.h"

#include "app/plot_preference.h"
#include "app/time_axis.h"
#include "plot/csv_export.h"
#include "record/csv_recorder.h"
#include "review/review_export.h"
#include "review/review_file.h"
#include "support/csv_reading.h"
#include "support/files.h"

#include <QAccessible>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

namespace {

// The recording's time text of an instant, the way a recording started with `clock` tells it.
QString timeText(const RecordStart &clock, LineTime at)
{
    CsvRows rows(clock);
    std::string text;
    rows.appendTime(text, at);
    return QString::fromStdString(text);
}

QList<QStringList> csvRows(const QString &path)
{
    const std::optional<QList<QStringList>> table = ReadCsv(ReadAll(path));
    if (!table)
        qFatal("%s is no CSV", qPrintable(path));
    return *table;
}

} // namespace

class TestPlotTime : public PlotStage {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpOnHost(); }
    void cleanup() { tearDown(); }

    void aPlotOpenedLateHasEveryFrameSinceThePortOpened_data();
    void aPlotOpenedLateHasEveryFrameSinceThePortOpened();
    void theClockAxisTicksOnTheTimesOfTheRecording();
    void marksAreLabelledLinesKeptWithTheHistory();
    void theExportLinesUpWithARecordingAndItsReviewMarksIncluded();
};

void TestPlotTime::aPlotOpenedLateHasEveryFrameSinceThePortOpened_data()
{
    QTest::addColumn<bool>("madeWhileOpen");
    QTest::newRow("made before the port opened") << false;
    QTest::newRow("made while it was open") << true;
}

// As in the field: 7,904 frames before View > Plot, all of them there when it opens.
void TestPlotTime::aPlotOpenedLateHasEveryFrameSinceThePortOpened()
{
    QFETCH(bool, madeWhileOpen);
    constexpr int kFrames = 7904;
    const PseudoTerminal pty = MakeTerminal();
    FakeHost host(TableOf({&pty}));
    std::unique_ptr<PlotCommand> command;
    if (madeWhileOpen)
        QVERIFY(host.connect());
    command = std::make_unique<PlotCommand>(host, &plotPrompts_);
    if (!madeWhileOpen) {
        // Nothing is made for a line that never opens.
        QVERIFY(!command->history());
        QVERIFY(host.connect());
    }
    QVERIFY(command->history());
    const LineTime opened = LineClock::now();
    QByteArray bytes;
    for (int i = 0; i < kFrames; ++i)
        bytes += FrameBytes({float(i)});
    QVERIFY(WriteDevice(pty, bytes));
    QTRY_COMPARE(command->history()->frames(), std::uint64_t(kFrames));
    // Closed, the plot has no window to draw or wake.
    QVERIFY(!command->window());

    command->action()->trigger();
    PlotWindow &plot = *command->window();
    QVERIFY(plot.origin() <= opened);
    const int before = plot.redraws();
    QTRY_VERIFY(plot.redraws() > before);
    QTRY_COMPARE(plot.legendItem(0)->valueText(), QString::number(kFrames - 1));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("all.csv"));
    plotPrompts_.fileAnswers.append(path);
    plot.exportData();
    const QList<QStringList> rows = csvRows(path);
    QCOMPARE(rows.size(), kFrames + 1);
    for (int i = 0; i < kFrames; ++i)
        QCOMPARE(rows[i + 1][2], QString::number(i));
    command.reset();
}

// The ticks fall on whole steps of the wall clock, each where a recording's time column turns to
// the text it reads; the label gives the date and the offset; the choice is made by keyboard,
// read by a screen reader and kept.
void TestPlotTime::theClockAxisTicksOnTheTimesOfTheRecording()
{
    send({{1}, {2}});
    awaitRedraw();
    auto *list = window().findChild<QComboBox *>(QStringLiteral("timeAxisList"));
    QVERIFY(list && list->isEnabled());
    QCOMPARE(window().plot()->xAxis->label(), QStringLiteral("Time (s)"));
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QTest::keyClick(&window(), Qt::Key_X, Qt::AltModifier);
    QVERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(window().timeAxis()->shown(), TimeAxis::Clock);
    QCOMPARE(TimeAxisPreference(), TimeAxis::Clock);
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(list);
    QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("Time axis"));
    QCOMPARE(spoken->text(QAccessible::Value), QStringLiteral("Clock time"));

    window().setPaused(true);
    QCustomPlot *plot = window().plot();
    const RecordStart clock = window().clock();
    for (const double span : {20.0, 0.05}) {
        plot->xAxis->setRange(0.3, 0.3 + span);
        plot->replot();
        const QVector<double> ticks = plot->xAxis->tickVector();
        const QVector<QString> labels = plot->xAxis->tickVectorLabels();
        QVERIFY(ticks.size() >= 3);
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            // A microsecond on: the tick's key holds its instant to a fraction of one.
            const QString text = timeText(
                clock,
                window().origin() + std::chrono::microseconds(std::llround(ticks[i] * 1e6) + 1));
            const QString expected = span < 1 ? text.mid(11, 12) : text.mid(11, 8);
            QCOMPARE(labels[i], expected);
        }
        const QString left = timeText(clock, window().origin() + std::chrono::milliseconds(300));
        QCOMPARE(plot->xAxis->label(),
                 QStringLiteral("Time (%1, UTC%2)").arg(left.left(10), left.right(6)));
    }

    // The last frame is told on the clock too, as is the cursor.
    window().setPaused(false);
    const auto *state = window().findChild<QLabel *>(QStringLiteral("stateLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^Live, last frame at \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
            .match(state->text())
            .hasMatch(),
        3000);

    // A window opened afresh takes the kept choice; seconds bring the axis back as it was.
    ownPlot_.reset();
    ownPlot_ = std::make_unique<PlotCommand>(*host_, &plotPrompts_);
    plot_ = ownPlot_.get();
    plot_->action()->trigger();
    QCOMPARE(window().timeAxis()->shown(), TimeAxis::Clock);
    window().timeAxis()->choose(TimeAxis::Seconds);
    QCOMPARE(window().plot()->xAxis->label(), QStringLiteral("Time (s)"));
    QCOMPARE(TimeAxisPreference(), TimeAxis::Seconds);
}

void TestPlotTime::marksAreLabelledLinesKeptWithTheHistory()
{
    send({{1}});
    host_->line().mark(QStringLiteral("valve A"));
    const QString longText(120, u'm');
    host_->line().mark(longText);
    send({{2}});
    awaitRedraw();
    QTRY_COMPARE(window().markLines().shown(), 2u);
    QCOMPARE(window().markLines().label(0), QStringLiteral("valve A"));
    QVERIFY(window().markLines().label(1).endsWith(u'\u2026'));
    QVERIFY(window().markLines().label(1).size() < longText.size());
    // A screen reader is told the marks in view, whole, with the time on the axis.
    QAccessibleInterface *canvas = QAccessible::queryAccessibleInterface(window().plot());
    QTRY_VERIFY(
        canvas->text(QAccessible::Description).contains(QStringLiteral("marks: valve A at ")));
    QVERIFY(canvas->text(QAccessible::Description).contains(longText));

    window().clear();
    QVERIFY(history().marks().all().empty());
    QTRY_COMPARE(window().markLines().shown(), 0u);
}

// One run, recorded by the recorder (started after the plot's history), exported by the plot and
// by a review of the recording: the same frames and marks, with the same time texts.
void TestPlotTime::theExportLinesUpWithARecordingAndItsReviewMarksIncluded()
{
    QTemporaryDir dir;
    const QString recordingPath = dir.filePath(QStringLiteral("run.csv"));
    QTest::qWait(5);
    CsvRecorder recorder;
    Result<RecordOutput> output = RecordOutput::create(recordingPath);
    QVERIFY(output);
    QVERIFY(recorder.start(std::move(output.value()), ChannelNames{}));
    host_->line().received().addListener(&recorder, ReceivedStream::Frames::All);
    for (int n = 0; n < 12; ++n) {
        send({{float(n), float(-n)}, {float(n) + 0.5f}});
        if (n == 5 || n == 8) {
            const LineTime at = LineClock::now();
            const QString text = n == 5 ? QStringLiteral("valve, \"A\"") : QStringLiteral("=pump");
            // As the window's recorder hears it from the line.
            host_->line().mark(text, at);
            recorder.mark(text, at);
        }
        QTest::qWait(7);
    }
    host_->line().received().removeListener(&recorder);
    QVERIFY(recorder.stop());

    // The recording's rows as the export has them: time, the two channels, the mark.
    QList<QStringList> expected;
    for (const QStringList &row : csvRows(recordingPath).mid(1)) {
        if (row[2] == QLatin1String("in"))
            expected.append({row[0], row[4], row[5], QString()});
        else if (row[2] == QLatin1String("mark"))
            expected.append({row[0], QString(), QString(), row[4]});
    }
    QCOMPARE(expected.size(), 24 + 2);

    const QString exportPath = dir.filePath(QStringLiteral("plot.csv"));
    plotPrompts_.fileAnswers.append(exportPath);
    awaitRedraw();
    window().exportData();
    QVERIFY(plotPrompts_.messages.isEmpty());
    const QList<QStringList> exported = csvRows(exportPath);
    QCOMPARE(exported[0], QStringList({"Time (s)", "time", "Value 1", "Value 2", "Mark"}));
    QList<QStringList> live;
    for (const QStringList &row : exported.mid(1))
        live.append(row.mid(1));
    QCOMPARE(live, expected);

    const Result<ReviewFile> review = ReviewFile::open(recordingPath);
    QVERIFY(review);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(WriteReviewCsv(*review, 0, review->frames(), buffer));
    const std::optional<QList<QStringList>> reviewed = ReadCsv(buffer.data());
    QVERIFY(reviewed);
    QCOMPARE(reviewed->at(0).last(), QStringLiteral("Mark"));
    QList<QStringList> again;
    for (const QStringList &row : reviewed->mid(1))
        again.append({row[1], row[2], row[3], row.last()});
    QCOMPARE(again, expected);
}

QTEST_MAIN(TestPlotTime)
#include "tst_plot_time.moc"
