/*
 * Ties one Publisher at a time to the open line, the dialog and the status bar. start() turns the
 * dialog's choice, or the saved one, into checked settings, starts a publisher and only then
 * registers it for received and sent frames; stop() undoes this in reverse and reports what was
 * not delivered. Whether publisher_ is set is the state the other methods go by. The line's events
 * are passed on to the publisher, and its signals lead to showState, which refreshes the status
 * field and the dialog.
 */
#include "publish_command.h"

#include "channel_names_model.h"
#include "prompts.h"
#include "publish/password_source.h"
#include "window_host.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <unistd.h>

namespace sdx {

// prompts_ is a reference that may bind to *ownPrompts_, so ownPrompts_ has to stay declared
// before it in the class.
PublishCommand::PublishCommand(WindowHost &host, Prompts *prompts)
    : host_(host), line_(host.line()),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    if (ownPrompts_)
        ownPrompts_->setOwner(host.mainWindow());
    action_ = new QAction(QStringLiteral("Pu&blish..."), this);
    action_->setObjectName(QStringLiteral("mnuViewPublish"));
    action_->setStatusTip(QStringLiteral(
        "Publish every frame to an MQTT broker (and InfluxDB), and take setpoints from it."));
    connect(action_, &QAction::triggered, this, &PublishCommand::open);
    host.addViewCommand(action_, WindowHost::ViewGroup::Recordings);
    host.statusFields().addField(QStringLiteral("publishing"), 0, StatusBar::Side::Right,
                                 [this] { return statusField(); });
    line_.addLineListener(this);
}

PublishCommand::~PublishCommand()
{
    // The line must not call back into an object being destroyed. stop() comes before the dialog
    // goes because it writes its result there; the QPointer is null if the main window has already
    // deleted the dialog.
    line_.removeLineListener(this);
    stop();
    delete dialog_;
}

void PublishCommand::shutDown()
{
    stop();
    if (dialog_)
        dialog_->hide();
}

void PublishCommand::open()
{
    // The saved choice is loaded only when the dialog is made; later openings keep what the fields
    // hold.
    const bool first = !dialog_;
    if (first) {
        dialog_ = new PublishDialog(prompts_, host_.mainWindow());
        dialog_->setChoice(LoadPublishChoice());
        // The status can be dropped here, as start() itself shows a failure in the dialog.
        connect(dialog_, &PublishDialog::startAsked, this, [this] { (void)start(); });
        connect(dialog_, &PublishDialog::stopAsked, this, &PublishCommand::stop);
        showState();
    }
    // Renewed at each opening, because another port may be open by now.
    dialog_->setDefaultPrefix(line_.port() ? DefaultTopicPrefix(line_.port()->number)
                                           : QStringLiteral("sdx/<COM number>"));
    dialog_->show();
    if (first)
        placeDialog();
    dialog_->raise();
    dialog_->activateWindow();
}

// Beside the main window where the screen has room, and inside the screen in any case: placed
// once it is shown, when its frame is known.
void PublishCommand::placeDialog()
{
    QWidget *main = host_.mainWindow();
    const QRect screen = main->screen()->availableGeometry();
    const QRect frame = dialog_->frameGeometry();
    QRect place(main->frameGeometry().topRight() + QPoint(8, 0), frame.size());
    // Right and bottom are limited first, left and top last, so a dialog larger than the screen
    // keeps its top left corner visible. With a screen ending at x 1919 and the main window at
    // 1700, a dialog 400 wide would span 1708 to 2107; it moves to 1520 to 1919.
    place.moveRight(std::min(place.right(), screen.right()));
    place.moveBottom(std::min(place.bottom(), screen.bottom()));
    place.moveLeft(std::max(place.left(), screen.left()));
    place.moveTop(std::max(place.top(), screen.top()));
    // place is where the frame should be, while move() sets pos(); the difference between the two
    // is added back.
    dialog_->move(place.topLeft() + (dialog_->pos() - frame.topLeft()));
}

// Checks the choice step by step and returns the first failure as the text to show. It changes
// nothing in the command, so a failure needs no undoing.
Result<PublishSettings> PublishCommand::settingsFrom(const PublishChoice &choice)
{
    using R = Result<PublishSettings>;
    if (!line_.portOpen() || !line_.port())
        return R::failure(QStringLiteral("Connect to a port first: publishing sends its frames."));
    PublishSettings settings;
    const Result<BrokerAddress> broker = ReadBrokerUrl(choice.broker);
    if (!broker)
        return R::failure(broker.reason());
    settings.mqtt.broker = *broker;
    // A CA file without TLS is refused rather than ignored, so the user does not take the
    // connection for an encrypted one.
    if (!choice.caFile.isEmpty() && !broker->tls)
        return R::failure(QStringLiteral("A CA file is for an mqtts:// broker."));
    settings.mqtt.caFile = choice.caFile;
    settings.prefix
        = choice.prefix.isEmpty() ? DefaultTopicPrefix(line_.port()->number) : choice.prefix;
    if (Status checked = CheckTopicPrefix(settings.prefix); !checked)
        return R::failure(checked.reason());
    if (!choice.influx.isEmpty()) {
        const Result<InfluxAddress> influx = ReadInfluxUrl(choice.influx);
        if (!influx)
            return R::failure(influx.reason());
        settings.influx = *influx;
    }
    settings.mqtt.user = choice.user;
    // A typed password wins; ReadPassword is asked only when the field is empty, and its failure
    // ends the attempt.
    if (!choice.password.isEmpty()) {
        settings.mqtt.password = choice.password;
    } else {
        const Result<QString> password = ReadPassword(choice.passwordFile);
        if (!password)
            return R::failure(password.reason());
        settings.mqtt.password = *password;
    }
    settings.qos = choice.qos;
    settings.setpoints = choice.setpoints;
    settings.portName = line_.port()->name;
    settings.device = line_.port()->device;
    settings.baud = line_.baudRate();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        settings.names.outgoing[i] = host_.outgoingNames().text(i);
        // An incoming name equal to incomingNameText() is handed over as an empty string.
        const QString incoming = host_.incomingNames().text(i);
        settings.names.incoming[i]
            = incoming == ChannelNamesModel::incomingNameText() ? QString() : incoming;
    }
    // An MQTT broker drops a client when another connects with the same id. The process id keeps
    // two running programs with one prefix apart: prefix "plant/a" in process 4321 gives
    // "sdx-plant/a-4321".
    settings.mqtt.clientId
        = QStringLiteral("sdx-%1-%2").arg(settings.prefix).arg(::getpid()).toUtf8();
    return settings;
}

Status PublishCommand::start()
{
    // Ends a running publisher before the new choice is checked, so a choice that fails leaves
    // nothing publishing.
    stop();
    const PublishChoice choice = dialog_ ? dialog_->choice() : LoadPublishChoice();
    Result<PublishSettings> settings = settingsFrom(choice);
    Status started = settings.status();
    if (settings) {
        // Saved once the settings pass the checks, even if the publisher then fails to start.
        SavePublishChoice(choice);
        publisher_ = std::make_unique<Publisher>(
            settings.value(), [this](const OutgoingFrame &frame) { return line_.send(frame); });
        started = publisher_->start();
        if (started) {
            // Registered only after a successful start, so the failure branch can destroy the
            // publisher without removing listeners.
            line_.received().addListener(publisher_.get());
            line_.sent().addListener(publisher_.get());
            connect(publisher_.get(), &Publisher::brokerConnectedChanged, this,
                    &PublishCommand::showState);
            connect(publisher_.get(), &Publisher::firstConnectFailed, this,
                    &PublishCommand::showState);
            connect(publisher_.get(), &Publisher::brokerTrouble, this, &PublishCommand::showState);
            connect(publisher_.get(), &Publisher::databaseRefused, this,
                    &PublishCommand::showState);
        } else {
            publisher_.reset();
        }
    }
    if (dialog_) {
        // The typed password has gone to the publisher; the field does not keep it either.
        dialog_->passwordField()->clear();
        // After a failure publisher_ is null, which leaves the fields open for correction.
        dialog_->setRunning(publisher_ != nullptr);
        if (!started)
            dialog_->setState(started.reason(), true);
    }
    if (started)
        showState();
    return started;
}

void PublishCommand::stop()
{
    // start(), shutDown(), the destructor and the queued call from lineClosing all come here
    // without checking first.
    if (!publisher_)
        return;
    // No frame may arrive once finish() begins, and the line must not keep a pointer to the
    // publisher destroyed below.
    line_.received().removeListener(publisher_.get());
    line_.sent().removeListener(publisher_.get());
    const Publisher::Undelivered undelivered = publisher_->finish();
    publisher_.reset();
    host_.statusFields().wake();
    if (dialog_) {
        dialog_->setRunning(false);
        if (undelivered.broker + undelivered.database > 0)
            dialog_->setState(QStringLiteral("Stopped: %1 frames not delivered to the broker, %2 "
                                             "not to the database.")
                                  .arg(undelivered.broker)
                                  .arg(undelivered.database),
                              true);
        else
            dialog_->setState(QStringLiteral("Not publishing: every frame delivered."), false);
    }
}

void PublishCommand::lineLost(LineTime at)
{
    if (publisher_)
        publisher_->lineLost(at);
}

void PublishCommand::lineBack(LineTime at)
{
    if (publisher_)
        publisher_->lineBack(at);
}

void PublishCommand::lineClosing()
{
    // Publishing ends with the port; it delivers what it kept on the event loop, once the line
    // has done telling its listeners.
    if (publisher_)
        QMetaObject::invokeMethod(this, &PublishCommand::stop, Qt::QueuedConnection);
}

// Besides answering the status bar, this brings a visible dialog's state line up to date, so both
// show the same words. The text is compared first to avoid setting it again unchanged.
StatusField PublishCommand::statusField() const
{
    if (!publisher_)
        return {};
    QString text = publisher_->brokerStatus();
    if (const QString database = publisher_->databaseStatus(); !database.isEmpty())
        text += QStringLiteral("; ") + database;
    if (dialog_ && dialog_->isVisible() && dialog_->stateLabel()->text() != text)
        dialog_->setState(text, publisher_->troubled());
    return StatusField(text, publisher_->troubled());
}

void PublishCommand::showState()
{
    host_.statusFields().wake();
    // Without a publisher the dialog's text is left alone, so the result written by stop() stays
    // readable.
    if (dialog_ && publisher_) {
        const StatusField field = statusField();
        dialog_->setState(field.text, field.alert);
    }
}

} // namespace sdx
