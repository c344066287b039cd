// View > Review Recording... on the offscreen platform: the command and its file dialog, the
// window on a recording with its statistics of the frames in view as the zoom and the pan change
// them, copied as text, and a file that cannot be reviewed.

#include "app/plot_library.h"
#include "app/plot_preference.h"
#include "app/prompts.h"
#include "app/review_command.h"
#include "app/review_window.h"
#include "app/time_axis.h"
#include "collect/log_file.h"
#include "record/csv_format.h"
#include "support/csv_reading.h"
#include "support/fake_host.h"
#include "support/scripted_prompts.h"

#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QSettings>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace sdx;
using namespace sdx::test;

class TestReviewWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir_.isValid());
        // The time axis's choice in a preference file of the test's own, empty at the start.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        QSettings().clear();
        prompts_ = ScriptedPrompts();
        host_ = std::make_unique<FakeHost>(PortTable());
        command_ = std::make_unique<ReviewCommand>(*host_, &prompts_);
    }
    // The command closes its windows when the main window goes away.
    void cleanup()
    {
        command_.reset();
        host_.reset();
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
    }

    void theCommandOpensAWindowTitledWithTheFile();
    void theStatisticsFollowTheView();
    void aFileThatCannotBeReviewedGetsAMessage();
    void exportDataWritesEveryFrameInViewAsTheFileHasIt();
    void theClockAxisReadsTheRecordingsTimes();
    void aLogHasNoClockAndSaysWhy();

private:
    // Channel 1 counts up from 0, channel 2 is 5 throughout; a mark after frame 500.
    QString recording(int frames)
    {
        // On a whole millisecond, so that the file's times tell its position 0 exactly.
        const RecordStart start{LineTime{},
                                std::chrono::floor<std::chrono::milliseconds>(WallClock::now())};
        CsvRows rows(start);
        std::string out = CsvHeader(ChannelNames{}).toStdString();
        for (int i = 0; i < frames; ++i) {
            const LineTime at = start.line + std::chrono::milliseconds(i);
            if (i == 500)
                rows.appendMark(out, QStringLiteral("valve"), at);
            const std::array<float, 2> values{float(i), 5};
            rows.appendFrame(out, Direction::Received, values, at);
        }
        const QString path = dir_.filePath(QStringLiteral("run.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) < 0)
            qFatal("cannot write");
        return path;
    }

    QStringList row(const ReviewWindow &window, int r) const
    {
        const auto *table = window.findChild<QTableWidget *>(QStringLiteral("statistics"));
        QStringList cells;
        for (int c = 0; table && c < table->columnCount(); ++c)
            cells.append(table->item(r, c) ? table->item(r, c)->text() : QString());
        return cells;
    }

    QTemporaryDir dir_;
    ScriptedPrompts prompts_;
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<ReviewCommand> command_;
};

void TestReviewWindow::theCommandOpensAWindowTitledWithTheFile()
{
    QCOMPARE(host_->commands.size(), 1u);
    QCOMPARE(host_->commands[0].first->text(), QString("Re&view Recording..."));
    QCOMPARE(host_->commands[0].second, WindowHost::ViewGroup::Recordings);
    prompts_.fileAnswers.append(recording(1000));
    command_->action()->trigger();
    QCOMPARE(prompts_.files.size(), 1);
    QCOMPARE(prompts_.files[0].mode, FileRequest::Mode::Open);
    QCOMPARE(prompts_.files[0].title, QString("Review Recording"));
    QCOMPARE(command_->windows().size(), 1u);
    ReviewWindow &window = *command_->windows().front();
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QString("run.csv - Review"));
    const auto *status = window.findChild<QLabel *>(QStringLiteral("reviewStatus"));
    QVERIFY(status);
    QCOMPARE(status->text(), QString("1,000 frames, 0 unusable, 0 sent, 1 marks and line events"));
    QCOMPARE(status->accessibleName(), status->text());
    QVERIFY(window.width() <= window.screen()->availableGeometry().width());
    QVERIFY(window.height() <= window.screen()->availableGeometry().height());
}

void TestReviewWindow::theStatisticsFollowTheView()
{
    ReviewWindow *window = command_->open(recording(1000));
    QVERIFY(window);
    QCOMPARE(row(*window, 0),
             QStringList({"Value 1", "1,000", "0", "999", "499.5", "288.675", "999"}));
    QCOMPARE(row(*window, 1), QStringList({"Value 2", "1,000", "5", "5", "5", "0", "0"}));

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget *plot = window->findChild<QWidget *>(QStringLiteral("reviewPlot"));
    QVERIFY(plot && plot->hasFocus());
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(window->viewFirst(), 250u);
    QCOMPARE(window->viewEnd(), 750u);
    QCOMPARE(row(*window, 0).mid(0, 4), QStringList({"Value 1", "500", "250", "749"}));
    QTest::keyClick(plot, Qt::Key_Right);
    QCOMPARE(window->viewFirst(), 375u);
    QCOMPARE(row(*window, 0).mid(2, 2), QStringList({"375", "874"}));

    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith("Channel\tFrames\tLeast\tGreatest\tMean\tStd. deviation\tPeak to "
                               "peak\nValue 1\t500\t375\t874\t624.5\t"),
             qPrintable(copied));

    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(window->viewFirst(), 0u);
    QCOMPARE(window->viewEnd(), 1000u);
}

void TestReviewWindow::aFileThatCannotBeReviewedGetsAMessage()
{
    const QString path = dir_.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    prompts_.fileAnswers.append(path);
    command_->action()->trigger();
    QVERIFY(command_->windows().empty());
    QCOMPARE(prompts_.messages.size(), 1);
    QCOMPARE(prompts_.messages[0].text, QString("Error: Cannot review this file."));
    QCOMPARE(prompts_.messages[0].detail, path + ": not a regular file (a named pipe)");
}

// The frames in view read back from the file, not the drawing's columns: their rows as the
// recording has them, and the marks between them; the picture as it is shown.
void TestReviewWindow::exportDataWritesEveryFrameInViewAsTheFileHasIt()
{
    const QString path = recording(1000);
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    window->setView(250, 750);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QString exported = dir_.filePath(QStringLiteral("range.csv"));
    prompts_.fileAnswers.append(exported);
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(prompts_.files.size(), 1);
    QCOMPARE(prompts_.files[0].mode, FileRequest::Mode::Save);
    QCOMPARE(prompts_.files[0].fileName, QStringLiteral("run-frames-250-750.csv"));
    QVERIFY(prompts_.messages.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> recorded = ReadCsv(file.readAll());
    QVERIFY(recorded);
    QList<QStringList> expected{QStringList{"Time (s)", "time"} + recorded->at(0).mid(4)
                                + QStringList{"Mark"}};
    std::uint64_t frame = 0;
    for (const QStringList &row : recorded->mid(1)) {
        if (row[2] == QLatin1String("mark")) {
            if (frame > 250 && frame < 750)
                expected.append(QStringList{row[1], row[0]} + QStringList(10)
                                + QStringList{row[4]});
            continue;
        }
        if (frame >= 250 && frame < 750)
            expected.append(QStringList{row[1], row[0]} + row.mid(4) + QStringList{QString()});
        ++frame;
    }
    QCOMPARE(expected.size(), 1 + 500 + 1);
    QFile range(exported);
    QVERIFY(range.open(QIODevice::ReadOnly));
    QCOMPARE(ReadCsv(range.readAll()), std::optional(expected));

    const QString picture = dir_.filePath(QStringLiteral("range.png"));
    prompts_.fileAnswers.append(picture);
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(prompts_.messages.isEmpty());
    QVERIFY(!QImage(picture).isNull());

    // What cannot be written leaves a message, and the file as it was.
    prompts_.fileAnswers.append(dir_.filePath(QStringLiteral("no folder/range.csv")));
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(prompts_.messages.size(), 1);
    QVERIFY(prompts_.messages[0].text.startsWith("Error: Cannot export the data to "));
    QVERIFY(!prompts_.messages[0].detail.isEmpty());
}

// Each tick reads the time text of the frame at its position, the frames being a millisecond
// apart; the choice is kept for the next window.
void TestReviewWindow::theClockAxisReadsTheRecordingsTimes()
{
    const QString path = recording(1000);
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> recorded = ReadCsv(file.readAll());
    QVERIFY(recorded);
    QStringList times;
    for (const QStringList &row : recorded->mid(1)) {
        if (row[2] == QLatin1String("in"))
            times.append(row[0]);
    }

    auto *list = window->findChild<QComboBox *>(QStringLiteral("timeAxisList"));
    QVERIFY(list && list->isEnabled());
    list->setCurrentIndex(1);
    Q_EMIT list->activated(1);
    QCOMPARE(window->timeAxis()->shown(), TimeAxis::Clock);
    window->setView(100, 400);
    auto *plot = window->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"));
    plot->replot();
    const QVector<double> ticks = plot->xAxis->tickVector();
    const QVector<QString> labels = plot->xAxis->tickVectorLabels();
    QVERIFY(ticks.size() >= 3);
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        const QString time = times.at(qsizetype(std::llround(ticks[i] * 1000)));
        QCOMPARE(labels[i], time.mid(11, 12));
    }
    QCOMPARE(plot->xAxis->label(),
             QStringLiteral("Time (%1, UTC%2)").arg(times[100].left(10), times[100].right(6)));

    ReviewWindow *next = command_->open(path);
    QCOMPARE(next->timeAxis()->shown(), TimeAxis::Clock);
    next->timeAxis()->choose(TimeAxis::Seconds);
    QCOMPARE(next->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"))->xAxis->label(),
             QStringLiteral("Time (s)"));
}

void TestReviewWindow::aLogHasNoClockAndSaysWhy()
{
    SetTimeAxisPreference(TimeAxis::Clock);
    const QString path = dir_.filePath(QStringLiteral("log.txt"));
    LogFile log(QLocale::c());
    QVERIFY(log.open(path, LogHeader(QDateTime::currentDateTime(), QLocale::c())));
    for (int i = 0; i < 20; ++i) {
        Frame frame;
        frame.append(float(i));
        log.append(frame);
    }
    log.close();
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    auto *list = window->findChild<QComboBox *>(QStringLiteral("timeAxisList"));
    QVERIFY(!list->isEnabled());
    QCOMPARE(window->timeAxis()->shown(), TimeAxis::Seconds);
    const QString why = QStringLiteral("A data log has no times: the axis counts its frames");
    QCOMPARE(list->toolTip(), why);
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(list);
    QVERIFY(spoken->state().disabled);
    QCOMPARE(spoken->text(QAccessible::Description), why);
    QCOMPARE(window->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"))->xAxis->label(),
             QStringLiteral("Frame"));
    // Its export counts the frames too.
    const QString exported = dir_.filePath(QStringLiteral("log.csv"));
    prompts_.fileAnswers.append(exported);
    window->findChild<QAction *>(QStringLiteral("exportDataAction"))->trigger();
    QFile range(exported);
    QVERIFY(range.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> rows = ReadCsv(range.readAll());
    QVERIFY(rows && rows->size() == 21);
    QCOMPARE(rows->at(0).mid(0, 2), QStringList({"Frame", "Value 1"}));
    QCOMPARE(rows->at(20).mid(0, 3), QStringList({"19", "19", ""}));
}

QTEST_MAIN(TestReviewWindow)
#include "tst_review_window.moc"
