// View > Publish... through the real window on a pseudo-terminal, against Debian's real broker
// started by the test on loopback: the dialog starts publishing while the window works, the
// status bar tells it, a setpoint from the broker reaches the device, bad input is told in the
// dialog and starts nothing, the password is kept nowhere, and every field is named and reached.

#include "app/publish_command.h"
#include "support/collect_fixture.h"
#include "support/features.h"
#include "support/test_servers.h"
#include "support/waiting.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSettings>

#include <poll.h>

using namespace sdx;
using namespace sdx::test;

class TestPublishCommand : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init()
    {
        features_ = Only<PublishCommand>(prompts_);
        setUp();
    }
    void cleanup()
    {
        if (command().dialog())
            command().dialog()->close();
        tearDown();
    }

    void publishesFromTheDialogWhileTheWindowWorks();
    void badInputIsToldInTheDialogAndStartsNothing_data();
    void badInputIsToldInTheDialogAndStartsNothing();
    void everyFieldIsNamedAndReachedByTheKeyboard();

private:
    PublishCommand &command() const { return *form_->feature<PublishCommand>(); }
    PublishDialog &openDialog()
    {
        command().action()->trigger();
        return *command().dialog();
    }
    QString status() const
    {
        form_->statusFields()->refresh();
        return form_->statusFields()->field(QStringLiteral("publishing")).text;
    }

    QTemporaryDir settings_;
};

void TestPublishCommand::initTestCase()
{
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
}

void TestPublishCommand::publishesFromTheDialogWhileTheWindowWorks()
{
    Broker broker(dir_.path());
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    Subscriber subscriber(broker.port(), "lab/window/#");
    QVERIFY(subscriber.awaitSubscribed());
    const QList<QAction *> menus = form_->menuBar()->actions();
    QVERIFY(menus[1]->menu()->actions().contains(command().action()));
    QCOMPARE(command().action()->text(), QString("Pu&blish..."));

    PublishDialog &dialog = openDialog();
    QVERIFY(dialog.isVisible());
    dialog.brokerField()->setText(broker.url());
    dialog.findChild<QLineEdit *>("Topic prefix")->setText("lab/window");
    dialog.findChild<QLineEdit *>("User name")->setText("lab");
    dialog.passwordField()->setText("a secret of the lab");
    dialog.findChild<QCheckBox *>("setpoints")->setChecked(true);
    form_->txtLabel(10)->setText("Temperature");
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    QVERIFY2(command().publisher(), qPrintable(dialog.stateLabel()->text()));
    QVERIFY(dialog.passwordField()->text().isEmpty());
    QCOMPARE(dialog.startButton()->text(), QString("&Stop"));
    QVERIFY(!dialog.brokerField()->isEnabled());
    QVERIFY(RunUntil([&] { return status().startsWith("MQTT: "); }));
    QVERIFY(RunUntil([&] {
        return status() == QString("MQTT: 0 frames/s to 127.0.0.1:%1").arg(broker.port());
    }));
    QCOMPARE(dialog.stateLabel()->text(), status());

    send(FrameBytes({21.5f, 0.25f}));
    // The publisher subscribes as it connects: until the broker has that, a setpoint finds no one.
    QByteArray wire;
    QVERIFY(RunUntil([&] {
        subscriber.publish("lab/window/setpoint", "[42]");
        pollfd ready{pty_->deviceFd(), POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0)
            wire += ReadDevice(*pty_, 7);
        return !wire.isEmpty();
    }));
    QCOMPARE(wire.left(7), FrameBytes({42}));
    QVERIFY(RunUntil([&] {
        return !subscriber.on("lab/window/in").empty() && !subscriber.on("lab/window/out").empty();
    }));
    const QJsonObject in
        = QJsonDocument::fromJson(subscriber.on("lab/window/in").front().payload).object();
    QCOMPARE(in["frames"].toArray()[0].toObject()["values"].toArray(), QJsonArray({21.5, 0.25}));
    const QJsonObject names
        = QJsonDocument::fromJson(subscriber.on("lab/window/names").front().payload).object();
    QCOMPARE(names["in"].toArray()[0].toString(), QString("Temperature"));
    QCOMPARE(names["in"].toArray()[1].toString(), QString("channel 2"));
    QVERIFY(subscriber.on("lab/window/status").front().payload.contains("\"port\":\"COM"));

    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    QVERIFY(!command().publisher());
    QCOMPARE(dialog.stateLabel()->text(), QString("Not publishing: every frame delivered."));
    QCOMPARE(status(), QString());

    // The choice is kept for the next time; the password is kept nowhere.
    QSettings().sync();
    QByteArray kept;
    for (const QFileInfo &file : QDir(settings_.path()).entryInfoList(QDir::Files, QDir::NoSort))
        kept += ReadAll(file.filePath());
    for (const QFileInfo &folder :
         QDir(settings_.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(QDir::Files))
            kept += ReadAll(file.filePath());
    }
    QVERIFY(kept.contains(broker.url().toUtf8()));
    QVERIFY(!kept.contains("a secret"));
    QCOMPARE(LoadPublishChoice().prefix, QString("lab/window"));
    QVERIFY(LoadPublishChoice().password.isEmpty());
}

void TestPublishCommand::badInputIsToldInTheDialogAndStartsNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("told");
    QTest::newRow("not a broker URL") << "Broker URL"
                                      << "localhost:1883"
                                      << "is not a broker URL";
    QTest::newRow("a password in the URL") << "Broker URL"
                                           << "mqtt://lab:secret@127.0.0.1:1883"
                                           << "does not belong in the broker URL";
    QTest::newRow("a wildcard in the prefix") << "Topic prefix"
                                              << "lab/#"
                                              << "cannot be a topic prefix";
    QTest::newRow("not an InfluxDB URL") << "InfluxDB URL"
                                         << "ftp://host/db"
                                         << "is not an InfluxDB URL";
    QTest::newRow("a password file that is not there") << "Password file"
                                                       << "/nonexistent/password"
                                                       << "cannot read the password file";
}

void TestPublishCommand::badInputIsToldInTheDialogAndStartsNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, told);
    PublishDialog &dialog = openDialog();
    dialog.brokerField()->setText("mqtt://127.0.0.1:1");
    dialog.findChild<QLineEdit *>(field)->setText(text);
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    QVERIFY(!command().publisher());
    QVERIFY2(dialog.stateLabel()->text().contains(told), qPrintable(dialog.stateLabel()->text()));
    QVERIFY(dialog.stateLabel()->font().bold());
    QCOMPARE(dialog.startButton()->text(), QString("&Start"));
    QVERIFY(dialog.brokerField()->isEnabled());
    QCOMPARE(status(), QString());
}

void TestPublishCommand::everyFieldIsNamedAndReachedByTheKeyboard()
{
    PublishDialog &dialog = openDialog();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY(screen.contains(dialog.frameGeometry()));
    QList<QWidget *> fields;
    for (QWidget *widget : dialog.findChildren<QWidget *>()) {
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QComboBox *>(widget)
            || qobject_cast<QCheckBox *>(widget) || qobject_cast<QPushButton *>(widget))
            fields.append(widget);
    }
    QVERIFY(fields.size() >= 12);
    for (QWidget *widget : fields) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->focusPolicy() & Qt::TabFocus, qPrintable(widget->objectName()));
    }
    // The state is read as it is shown.
    QAccessibleInterface *state = QAccessible::queryAccessibleInterface(dialog.stateLabel());
    QCOMPARE(state->text(QAccessible::Name), QString("Not publishing."));
    // Tab goes round every field.
    dialog.brokerField()->setFocus();
    QSet<QWidget *> reached;
    for (qsizetype i = 0; i < 2 * fields.size(); ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget *widget : fields)
        QVERIFY2(reached.contains(widget), qPrintable(widget->objectName()));
}

QTEST_MAIN(TestPublishCommand)
#include "tst_publish_command.moc"
