// Replay through the real window on a pseudo-terminal: a live run recorded (View > Record to CSV)
// and captured (the traffic monitor's capture), then both replayed as fast as possible into the
// displays, the plot and the monitor, frame for frame as the live run showed them; live frames
// during a replay going to the recording and not the views, Send going out on the line; the
// titles and the status field; one replay at a time; the replay bar by keyboard and for a screen
// reader.

#include "app/plot_command.h"
#include "app/plot_window.h"
#include "app/record_command.h"
#include "app/replay_bar.h"
#include "app/replay_feed.h"
#include "app/replay_plot.h"
#include "app/review_command.h"
#include "app/review_window.h"
#include "app/shown_line.h"
#include "app/traffic_monitor.h"
#include "app/traffic_monitor_window.h"
#include "record/csv_format.h"
#include "support/collect_fixture.h"
#include "support/csv_reading.h"
#include "support/frame_tap.h"
#include "support/waiting.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>

using namespace sdx;
using namespace sdx::test;

namespace {

using Values = QList<float>;

QList<Values> keptFrames(const ChannelHistory &history)
{
    QList<Values> frames;
    for (std::uint64_t i = history.firstKept(); i < history.endKept(); ++i) {
        const KeptFrame kept = history.kept(i);
        frames.append(Values(kept.values.begin(), kept.values.end()));
    }
    return frames;
}

QString spoken(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

class TestReplay : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        features_ = Only<TrafficMonitor, PlotCommand, RecordCommand, ReviewCommand>(prompts_);
        setUp();
    }
    void cleanup()
    {
        for (ReviewWindow *window : review().windows())
            window->close();
        if (plot().window())
            plot().window()->close();
        if (monitor().window())
            monitor().window()->close();
        tearDown();
    }

    void aRecordedAndCapturedRunReplaysFrameForFrame();
    void liveFramesDuringAReplayGoToTheRecordingAndNotToTheViews();
    void oneReplayAtATimeAndClosingItsWindowStopsIt();
    void theBarIsUsedByKeyboardAndReadByAScreenReader();

private:
    TrafficMonitor &monitor() const { return *form_->feature<TrafficMonitor>(); }
    PlotCommand &plot() const { return *form_->feature<PlotCommand>(); }
    RecordCommand &recorder() const { return *form_->feature<RecordCommand>(); }
    ReviewCommand &review() const { return *form_->feature<ReviewCommand>(); }
    QString replayField() const
    {
        form_->statusFields()->refresh();
        return form_->statusFields()->field(QStringLiteral("replay")).text;
    }
    ReplayBar *replayOf(const QString &path)
    {
        ReviewWindow *window = review().open(path);
        return window ? window->findChild<ReplayBar *>() : nullptr;
    }
    void sendFromPanel(float value);
    // A recording of frames one millisecond apart with a last one a minute later, of values
    // no live frame has.
    QString slowRecording(const QString &name, int frames);
};

void TestReplay::sendFromPanel(float value)
{
    form_->txtOut(0)->setText(QString::number(value));
    form_->cbxOut(0)->setChecked(true);
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    QCOMPARE(ReadDevice(*pty_, 7), FrameBytes({value}));
}

QString TestReplay::slowRecording(const QString &name, int frames)
{
    const RecordStart start{LineTime{}, WallClock::time_point{std::chrono::hours(490'000)}};
    CsvRows rows(start, QTimeZone::utc());
    std::string out = CsvHeader(ChannelNames{}).toStdString();
    for (int i = 0; i < frames; ++i) {
        const std::array<float, 2> values{float(1000 + i), -1};
        const auto at
            = i + 1 == frames ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(i);
        rows.appendFrame(out, Direction::Received, values, start.line + at);
    }
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestReplay::aRecordedAndCapturedRunReplaysFrameForFrame()
{
    plot().open();
    monitor().open();
    const QString recording = dir_.filePath("run.csv");
    prompts_.fileAnswers.append(recording);
    recorder().action()->trigger();
    QVERIFY(recorder().recording());
    const QString capture = dir_.filePath("run.bin");
    QVERIFY(monitor().startCapture(capture));

    // Frames of every size, an empty one, one of a wrong length, one cut short by the next
    // start byte, bytes dropped before a frame, and a frame sent among them.
    const QList<QByteArray> chunks{FrameBytes({1.5, -2}),
                                   QByteArray("\x10\x20") + FrameBytes({3}),
                                   QByteArray("\xFD\xFF")
                                       + FrameBytes({4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
                                   QByteArray("\xFD\x01\x02\xFF"),
                                   QByteArray("\xFD\x01") + FrameBytes({0.25, 0.5}),
                                   FrameBytes({-7, 8.5, 100000}) + FrameBytes({42})};
    for (int i = 0; i < chunks.size(); ++i) {
        send(chunks[i]);
        if (i == 2)
            sendFromPanel(2.5);
    }
    QTRY_COMPARE(form_->receivedStream().counters().frames, std::uint64_t(9));
    recorder().action()->trigger();
    monitor().stopCapture();
    const ReceiveCounters live = form_->receivedStream().counters();
    QCOMPARE(live.unusableFrames, std::uint64_t(3));
    QVERIFY(live.droppedBytes > 0);
    QTRY_VERIFY(!form_->feature<PlotCommand>()->window()->isHidden());
    const QList<Values> liveFrames = keptFrames(*plot().history());
    QCOMPARE(liveFrames.size(), 6);
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("42"));
    const QStringList liveDisplays = DisplayTexts(*form_);
    const QString usualTitle = form_->windowTitle();

    for (const QString &path : {recording, capture}) {
        const bool isCapture = path == capture;
        ReplayBar *bar = replayOf(path);
        QVERIFY(bar);
        bar->speedBox()->setCurrentIndex(int(ReplayFeed::kSpeeds.size()) - 1);
        // At the last frame the replay pauses, still shown, to be looked at.
        std::uint64_t seen = 0;
        FrameTap tap([&](const Frame &) {
            if (++seen == live.frames)
                bar->feed().pause();
        });
        form_->shownLine().addListener(&tap);
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QVERIFY(RunUntil([&] { return bar->feed().run().state() != ReplayRun::State::Playing; }));
        form_->shownLine().removeListener(&tap);
        QCOMPARE(bar->feed().run().state(), ReplayRun::State::Paused);
        QCOMPARE(seen, live.frames);

        const QString name = QFileInfo(path).fileName();
        QCOMPARE(form_->windowTitle(), usualTitle + " - Replay of " + name);
        QVERIFY2(replayField().startsWith("Replay paused: "), qPrintable(replayField()));
        QTRY_COMPARE(DisplayTexts(*form_), liveDisplays);
        // The plot's history of the replay holds the live frames, in its window in the live
        // one's place; the live history is as it was.
        ReplayPlot &replayPlot = plot().replay();
        QVERIFY(replayPlot.history() && replayPlot.window());
        QCOMPARE(keptFrames(*replayPlot.history()), liveFrames);
        QVERIFY(replayPlot.window()->isVisible() && !plot().window()->isVisible());
        QVERIFY(replayPlot.window()->windowTitle().endsWith(" - Replay of " + name));
        QCOMPARE(keptFrames(*plot().history()), liveFrames);
        // The monitor counts what the live run counted.
        const LineFigures figures = monitor().figures();
        QCOMPARE(figures.received.frames, live.frames);
        QCOMPARE(figures.received.unusableFrames, live.unusableFrames);
        QCOMPARE(figures.received.droppedBytes, isCapture ? live.droppedBytes : 0);
        QCOMPARE(figures.sentFrames, std::uint64_t(isCapture ? 0 : 1));
        QVERIFY(monitor().window()->windowTitle().endsWith(" - Replay of " + name));
        QTRY_COMPARE(monitor().window()->counterText(QStringLiteral("unusableFrames")),
                     QString("3"));
        if (isCapture) {
            QCOMPARE(figures.received.bytes, live.bytes);
            // Its view holds the captured bytes, each one once.
            const ByteWindow bytes = monitor().history().received();
            QByteArray held;
            for (std::uint64_t at = bytes.begin(); at < bytes.end(); ++at)
                held.append(char(bytes.at(at)));
            QCOMPARE(held, ReadAll(capture));
        }

        // Played to its end, the replay says so, and the views show the line again.
        QTest::mouseClick(bar->playButton(), Qt::LeftButton);
        QVERIFY(RunUntil([&] { return bar->feed().run().state() == ReplayRun::State::Ended; }));
        QVERIFY2(bar->text().startsWith("Ended at the end of the file"), qPrintable(bar->text()));
        QCOMPARE(form_->windowTitle(), usualTitle);
        QCOMPARE(replayField(), QString());
        QVERIFY(!replayPlot.window() && plot().window()->isVisible());
        QVERIFY(!monitor().window()->windowTitle().contains("Replay"));
        QCOMPARE(monitor().figures().received.frames, live.frames);
        bar->window()->close();
    }
    QVERIFY(prompts_.messages.isEmpty());
}

void TestReplay::liveFramesDuringAReplayGoToTheRecordingAndNotToTheViews()
{
    plot().open();
    const QString replayed = slowRecording("slow.csv", 3);
    const QString recording = dir_.filePath("live.csv");
    prompts_.fileAnswers.append(recording);
    recorder().action()->trigger();
    QVERIFY(recorder().recording());
    const QString capture = dir_.filePath("live.bin");
    QVERIFY(monitor().startCapture(capture));

    ReplayBar *bar = replayOf(replayed);
    QVERIFY(bar);
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    // The first two frames at once, the third a minute later: the replay runs meanwhile.
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("1001"));
    QCOMPARE(bar->feed().run().state(), ReplayRun::State::Playing);
    // The bar shows it by itself, woken as the replay moves on.
    QTRY_VERIFY(form_->statusFields()
                    ->field(QStringLiteral("replay"))
                    .text.startsWith(QStringLiteral("Replay 1×: ")));
    QVERIFY2(
        QRegularExpression("^Replay 1×: \\d+\\.\\d s of 60\\.0 s$").match(replayField()).hasMatch(),
        qPrintable(replayField()));
    QVERIFY(form_->windowTitle().endsWith(" - Replay of slow.csv"));

    std::uint64_t shownFrames = 0;
    FrameTap tap([&shownFrames](const Frame &) { ++shownFrames; });
    form_->shownLine().addListener(&tap);
    const std::uint64_t liveBefore = plot().history()->frames();
    send(FrameBytes({7, 8}));
    sendFromPanel(3.5);
    QTest::qWait(3 * IncomingDisplays::kRefreshMs);
    QCOMPARE(form_->lblIn(0)->text(), QString("1001"));
    QCOMPARE(shownFrames, std::uint64_t(0));
    QCOMPARE(plot().history()->frames(), liveBefore + 1);
    QCOMPARE(plot().replay().history()->frames(), std::uint64_t(2));

    // Stopped, the views show the line again.
    QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
    QCOMPARE(bar->feed().run().state(), ReplayRun::State::Stopped);
    QVERIFY(!form_->windowTitle().contains("Replay"));
    QCOMPARE(replayField(), QString());
    // The displays show the line's latest values at once, not the replay's last ones.
    QTRY_COMPARE(DisplayTexts(*form_).mid(0, 2), QStringList({"7", "8"}));
    send(FrameBytes({9}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("9"));
    QCOMPARE(form_->lblIn(1)->text(), QString("8"));
    // Only the displays were handed those values: a listener of every frame gets no frame twice.
    QCOMPARE(shownFrames, std::uint64_t(1));
    form_->shownLine().removeListener(&tap);

    recorder().action()->trigger();
    monitor().stopCapture();
    QCOMPARE(RowTexts(ReadAll(recording)), QStringList({"in 2 7 8", "out 1 3.5", "in 1 9"}));
    QCOMPARE(ReadAll(capture), FrameBytes({7, 8}) + FrameBytes({9}));
}

void TestReplay::oneReplayAtATimeAndClosingItsWindowStopsIt()
{
    const QString caption = form_->lblIn(0)->text();
    const QString spoken
        = QAccessible::queryAccessibleInterface(form_->lblIn(0))->text(QAccessible::Name);
    ReplayBar *first = replayOf(slowRecording("first.csv", 3));
    ReplayBar *second = replayOf(slowRecording("second.csv", 3));
    QVERIFY(first && second);
    QTest::mouseClick(first->playButton(), Qt::LeftButton);
    QVERIFY(form_->windowTitle().endsWith(" - Replay of first.csv"));
    QTest::mouseClick(second->playButton(), Qt::LeftButton);
    QVERIFY(form_->windowTitle().endsWith(" - Replay of second.csv"));
    QCOMPARE(first->feed().run().state(), ReplayRun::State::Stopped);
    QVERIFY2(first->text().startsWith("Stopped: another replay began"), qPrintable(first->text()));
    QCOMPARE(second->feed().run().state(), ReplayRun::State::Playing);
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("1001"));

    second->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form_->shownLine().replaying());
    QVERIFY(!form_->windowTitle().contains("Replay"));
    QCOMPARE(replayField(), QString());
    // The line brought no frame: the displays show what they showed before, not the replay's
    // last values as if they were the line's.
    QCOMPARE(form_->lblIn(0)->text(), caption);
    QCOMPARE(QAccessible::queryAccessibleInterface(form_->lblIn(0))->text(QAccessible::Name),
             spoken);
    QCOMPARE(review().windows().size(), std::size_t(1));
}

void TestReplay::theBarIsUsedByKeyboardAndReadByAScreenReader()
{
    const QString caption = form_->lblIn(0)->text();
    ReplayBar *bar = replayOf(slowRecording("keys.csv", 3));
    QVERIFY(bar);
    QWidget *window = bar->window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // No two controls of the review window answer the same Alt+letter.
    QStringList letters;
    const auto letterOf = [](const QString &text) {
        const qsizetype at = QString(text).replace(QStringLiteral("&&"), QString()).indexOf(u'&');
        return at >= 0 && at + 1 < text.size() ? text.mid(at + 1, 1).toUpper() : QString();
    };
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        letters.append(letterOf(button->text()));
    for (const QLabel *label : window->findChildren<QLabel *>())
        letters.append(label->buddy() ? letterOf(label->text()) : QString());
    letters.removeAll(QString());
    QCOMPARE(QSet<QString>(letters.begin(), letters.end()).size(), letters.size());

    QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), bar->speedBox());
    QTest::keyClick(bar->speedBox(), Qt::Key_Down);
    QCOMPARE(bar->feed().run().speed(), 10.0);
    QCOMPARE(spoken(bar->speedBox()), QString("Replay speed"));

    // A button's mnemonic presses it after a moment, as a click shows.
    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(bar->feed().run().state(), ReplayRun::State::Playing);
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("1001"));
    QCOMPARE(bar->playButton()->text(), QString("&Pause"));
    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(bar->feed().run().state(), ReplayRun::State::Paused);
    // Paused between the second frame and the third, where the replay's clock had come.
    const QString position = bar->feed().positionText();
    QVERIFY2(QRegularExpression("^\\d+\\.\\d s of 60\\.0 s$").match(position).hasMatch(),
             qPrintable(position));
    QCOMPARE(bar->text(), "Paused - " + position);
    QCOMPARE(spoken(bar->stateLabel()), bar->text());
    replayField();
    QCOMPARE(spoken(form_->statusFields()->fieldWidget(QStringLiteral("replay"))),
             "Replay paused: " + position);

    // The slider seeks: End goes to the last frame.
    QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), bar->positionSlider());
    QTest::keyClick(bar->positionSlider(), Qt::Key_End);
    QCOMPARE(bar->feed().run().frame(), std::uint64_t(2));
    QCOMPARE(bar->positionSlider()->accessibleDescription(), QString("60.0 s of 60.0 s"));
    float shown = 0;
    FrameTap tap([&shown](const Frame &frame) { shown = frame.values()[0]; });
    form_->shownLine().addListener(&tap);
    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(shown, 1002.0F);
    QTRY_COMPARE(bar->feed().run().state(), ReplayRun::State::Ended);
    form_->shownLine().removeListener(&tap);
    // Ended, the displays are the line's again, and it brought nothing.
    QVERIFY(!form_->windowTitle().contains("Replay"));
    QCOMPARE(form_->lblIn(0)->text(), caption);

    QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(bar->feed().run().state(), ReplayRun::State::Playing);
    QTest::keyClick(window, Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE(bar->feed().run().state(), ReplayRun::State::Stopped);
    QVERIFY(!form_->shownLine().replaying());
}

QTEST_MAIN(TestReplay)
#include "tst_replay.moc"
