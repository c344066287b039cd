#pragma once

// The stage for the tests of Collect Data and the other commands through the real window: the
// window, connected to a pseudo-terminal that the test plays as the device (and a second one to
// go on with, where a test needs it), scripted answers to the file dialog and the input box, and
// files in a temporary folder. Each test class derives from CollectTestBase and calls setUp() and
// tearDown() from its init() and cleanup().

#include "app/collect_dialog.h"
#include "app/form1.h"
#include "collect/log_file.h"
#include "protocol/value_codec.h"
#include "support/features.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace sdx::test {

// The header's time is the start's: one of the seconds between before and after.
inline bool HeaderIsFromBetween(const QByteArray &log, const QDateTime &before,
                                const QDateTime &after)
{
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1)) {
        if (log.startsWith(LogHeader(t).toUtf8() + "\r\n\r\n"))
            return true;
    }
    return false;
}

inline QByteArray Body(const QByteArray &log)
{
    const qsizetype at = log.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray("<no header>") : log.sliced(at + 4);
}

class CollectTestBase : public QObject {
protected:
    // The window with pty_ as its first port, connected to it; with two lines, other_ is the
    // second port. The window has the features that features_ makes, or else all of them.
    void setUp(int lines = 1);
    // Fails the test when a window besides the main one is still open.
    void tearDown();

    QString startRun(int count, const QString &name = QStringLiteral("log.txt"));
    void send(const QByteArray &bytes);
    CollectDialog *dialog() const;
    template<typename T>
    T *dialogControl(const char *name) const;
    bool windowIsUsable() const;

    QTemporaryDir dir_;
    std::optional<PseudoTerminal> pty_;
    std::optional<PseudoTerminal> other_;
    ScriptedPrompts prompts_;
    FeatureMaker features_;
    std::unique_ptr<Form1> form_;
};

inline void CollectTestBase::setUp(int lines)
{
    QLocale::setDefault(QLocale::c());
    QVERIFY(dir_.isValid());
    pty_ = MakeTerminal();
    if (lines > 1)
        other_ = MakeTerminal();
    prompts_ = ScriptedPrompts();
    PortTable table = lines > 1 ? TableOf({&*pty_, &*other_}) : TableOf({&*pty_});
    form_ = features_ ? std::make_unique<Form1>(std::move(table), prompts_, features_)
                      : std::make_unique<Form1>(std::move(table), prompts_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());
}

inline void CollectTestBase::tearDown()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList open;
    for (const QWidget *w : OpenWindowsBesides(form_.get()))
        open.append(w->objectName() + QLatin1Char(' ') + w->windowTitle());
    form_.reset();
    pty_.reset();
    other_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Answers the file dialog and the input box, and chooses Collect Data.
inline QString CollectTestBase::startRun(int count, const QString &name)
{
    const QString path = dir_.filePath(name);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(QString::number(count));
    form_->mnuFileData()->trigger();
    return path;
}

inline void CollectTestBase::send(const QByteArray &bytes)
{
    const quint64 before = form_->receivedStream().assembler().frames();
    QVERIFY(WriteDevice(*pty_, bytes));
    QTRY_VERIFY(form_->receivedStream().assembler().frames() > before || !form_->comm().portOpen());
}

inline CollectDialog *CollectTestBase::dialog() const
{
    return ShownCollectDialog();
}

template<typename T>
T *CollectTestBase::dialogControl(const char *name) const
{
    CollectDialog *shown = dialog();
    T *control = shown ? shown->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!control)
        qFatal("no dialog control %s", name);
    return control;
}

// Idle as the user sees it: the window works, no dialog, frames go to the displays.
inline bool CollectTestBase::windowIsUsable() const
{
    return form_->isEnabled() && form_->menuBar()->isEnabled() && !dialog()
           && !form_->DataCollect();
}

// How the user closes the dialog: its button, Esc, the window frame, or Enter or Space on the
// button that has the focus.
enum class Closing { Button, Escape, Frame, Enter, Space };

// The keys of the focused button are offered where a button is meant to have the focus.
inline void AddClosingRows(bool focusKeys = false)
{
    QTest::addColumn<Closing>("closing");
    QTest::newRow("button") << Closing::Button;
    QTest::newRow("escape") << Closing::Escape;
    QTest::newRow("window frame") << Closing::Frame;
    if (focusKeys) {
        QTest::newRow("enter") << Closing::Enter;
        QTest::newRow("space") << Closing::Space;
    }
}

inline void Close(CollectDialog *dialog, Closing closing, const char *button)
{
    switch (closing) {
    case Closing::Enter:
    case Closing::Space:
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(button));
        QTest::keyClick(QApplication::focusWidget(),
                        closing == Closing::Enter ? Qt::Key_Return : Qt::Key_Space);
        break;
    case Closing::Button:
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        break;
    case Closing::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Closing::Frame:
        dialog->close();
        break;
    }
}

} // namespace sdx::test
