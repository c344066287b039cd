// Reading a file for review under its progress dialog, offscreen: the dialog's words and its
// Cancel, which opens nothing and says nothing; a file refused or cut short told as before, once
// it is read; and the main window going away in the middle of a read.

#include "app/review_command.h"
#include "app/review_opening.h"
#include "app/review_window.h"
#include "record/csv_format.h"
#include "support/fake_host.h"
#include "support/scripted_prompts.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace sdx;
using namespace sdx::test;

class TestReviewOpening : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir_.isValid());
        prompts_ = ScriptedPrompts();
        host_ = std::make_unique<FakeHost>(PortTable());
        command_ = std::make_unique<ReviewCommand>(*host_, &prompts_);
    }
    // Nothing of an opening is left behind: no dialog, no window.
    void cleanup()
    {
        command_.reset();
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
        QVERIFY(QApplication::topLevelWidgets().size() <= 1);
    }

    void theDialogTellsTheReadAndCancelOpensNothing();
    void whatTheFileLacksIsToldOnceItIsRead_data();
    void whatTheFileLacksIsToldOnceItIsRead();
    void theMainWindowGoingAwayEndsTheRead();
    void whileACollectionRunLocksTheWindowTheDialogCanBeCancelled();
    void aFileNameIsShownInertAndCutToTheScreen();

private:
    // A recording of some 40 MB: ten pieces of the read, too long to be over before the event
    // loop runs once.
    QString largeRecording(const QByteArray &ending = {})
    {
        const RecordStart start{LineTime{}, WallClock::now()};
        CsvRows rows(start);
        std::string out = CsvHeader(ChannelNames{}).toStdString();
        std::array<float, kSlotCount> values{};
        for (int i = 0; i < 400'000; ++i) {
            values.fill(float(i % 1000) / 8);
            rows.appendFrame(out, Direction::Received, values,
                             start.line + std::chrono::microseconds(50 * i));
        }
        out += ending.toStdString();
        return write(QByteArray::fromStdString(out));
    }
    QString write(const QByteArray &bytes)
    {
        const QString path = dir_.filePath(QStringLiteral("run.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write");
        return path;
    }
    QProgressDialog *dialog() const
    {
        const auto *opening = command_->findChild<ReviewOpening *>();
        return opening ? opening->dialog() : nullptr;
    }
    // Runs the step once the read has begun, in the event loop that waits for it.
    static void whileReading(std::function<void()> step)
    {
        QTimer::singleShot(0, qApp, std::move(step));
    }

    QTemporaryDir dir_;
    ScriptedPrompts prompts_;
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<ReviewCommand> command_;
};

void TestReviewOpening::theDialogTellsTheReadAndCancelOpensNothing()
{
    const QString path = largeRecording();
    bool seen = false;
    whileReading([&] {
        QProgressDialog *shown = dialog();
        QVERIFY(shown);
        // It shows itself once the read has taken a moment; at once here.
        shown->show();
        QCOMPARE(shown->labelText(), QString("Reading run.csv\u2026"));
        QCOMPARE(shown->windowModality(), Qt::WindowModal);
        QCOMPARE(shown->maximum(), ReviewOpening::kSteps);
        // A screen reader reads what is read and how far it has come.
        QAccessibleInterface *label
            = QAccessible::queryAccessibleInterface(shown->findChild<QLabel *>());
        QVERIFY(label && label->text(QAccessible::Name) == shown->labelText());
        QAccessibleInterface *bar
            = QAccessible::queryAccessibleInterface(shown->findChild<QProgressBar *>());
        QVERIFY(bar && bar->valueInterface());
        QCOMPARE(bar->valueInterface()->maximumValue().toInt(), ReviewOpening::kSteps);
        auto *cancel = shown->findChild<QPushButton *>();
        QVERIFY(cancel && cancel->text() == u"Cancel");
        seen = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QCOMPARE(command_->open(path), nullptr);
    QVERIFY(seen);
    QVERIFY(command_->windows().empty());
    QVERIFY(prompts_.messages.isEmpty());
    QTRY_VERIFY(!dialog());

    // Read to its end, the same file opens.
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString("run.csv - Review"));
    QTRY_VERIFY(!dialog());
}

void TestReviewOpening::whatTheFileLacksIsToldOnceItIsRead_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::newRow("garbage after its rows")
        << QByteArray("garbage\r\n") << "line 400002 is not a row of a recording" << QString();
    QTest::newRow("cut short") << QByteArray("2026-12-22T14:30:05.1") << QString()
                               << "the file is cut short in line 400002";
}

void TestReviewOpening::whatTheFileLacksIsToldOnceItIsRead()
{
    QFETCH(QByteArray, ending);
    QFETCH(QString, message);
    QFETCH(QString, status);
    const QString path = largeRecording(ending);
    ReviewWindow *window = command_->open(path);
    if (!message.isEmpty()) {
        QVERIFY(!window);
        QCOMPARE(prompts_.messages.size(), 1);
        QCOMPARE(prompts_.messages[0].text, QString("Error: Cannot review this file."));
        QCOMPARE(prompts_.messages[0].detail, path + ": " + message);
        return;
    }
    QVERIFY(window);
    const auto *label = window->findChild<QLabel *>(QStringLiteral("reviewStatus"));
    QVERIFY2(label && label->text().contains(status), qPrintable(label ? label->text() : ""));
    QVERIFY(prompts_.messages.isEmpty());
}

// The window closes while the file is read: the read ends within a piece and nothing opens.
void TestReviewOpening::theMainWindowGoingAwayEndsTheRead()
{
    const QString path = largeRecording();
    whileReading([&] { command_->shutDown(); });
    QCOMPARE(command_->open(path), nullptr);
    QVERIFY(command_->windows().empty());
    QVERIFY(prompts_.messages.isEmpty());
}

// The command comes from the plot's window while a collection run has locked the main window: the
// dialog is not locked with it.
void TestReviewOpening::whileACollectionRunLocksTheWindowTheDialogCanBeCancelled()
{
    const QString path = largeRecording();
    host_->mainWindow()->setEnabled(false);
    bool cancelled = false;
    whileReading([&] {
        QProgressDialog *shown = dialog();
        QVERIFY(shown && shown->isEnabled());
        shown->show();
        auto *cancel = shown->findChild<QPushButton *>();
        QVERIFY(cancel && cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        cancelled = true;
    });
    QCOMPARE(command_->open(path), nullptr);
    QVERIFY(cancelled);
    QVERIFY(prompts_.messages.isEmpty());
}

// The dialog is made with its words before anything is read.
void TestReviewOpening::aFileNameIsShownInertAndCutToTheScreen()
{
    const QString name = QStringLiteral("\x1b]0;owned\x07 ") + QString(400, QLatin1Char('x'))
                         + QStringLiteral(" end.csv");
    const ReviewOpening opening(dir_.filePath(name), host_->mainWindow(), {});
    QProgressDialog *shown = opening.dialog();
    QVERIFY(shown);
    const QString label = shown->labelText();
    QVERIFY2(label.startsWith(QStringLiteral("Reading \ufffd]0;owned\ufffd x"))
                 && label.endsWith(QStringLiteral("x end.csv\u2026"))
                 && label.count(u'\u2026') == 2,
             qPrintable(label));
    QVERIFY(std::none_of(label.begin(), label.end(),
                         [](QChar c) { return c.category() == QChar::Other_Control; }));
    QVERIFY(shown->sizeHint().width() <= shown->screen()->availableGeometry().width());
}

QTEST_MAIN(TestReviewOpening)
#include "tst_review_opening.moc"
