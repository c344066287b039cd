// View > Review Recording... on the offscreen platform: the command and its file dialog, the
// window on a recording with its statistics of the frames in view as the zoom and the pan change
// them, copied as text, and a file that cannot be reviewed.

#include "app/prompts.h"
#include "app/review_command.h"
#include "app/review_window.h"
#include "record/csv_format.h"
#include "support/fake_host.h"
#include "support/scripted_prompts.h"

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

private:
    // Channel 1 counts up from 0, channel 2 is 5 throughout; a mark after frame 500.
    QString recording(int frames)
    {
        const RecordStart start{LineTime{}, WallClock::now()};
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

QTEST_MAIN(TestReviewWindow)
#include "tst_review_window.moc"
