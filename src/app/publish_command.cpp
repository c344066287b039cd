#include "publish_command.h"

#include "form1.h"
#include "protocol/number_reading.h"
#include "publish/password_source.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <unistd.h>

namespace sdx {

PublishCommand::PublishCommand(Form1 &form, Prompts &prompts, QObject *parent)
    : QObject(parent), form_(form), prompts_(prompts)
{
    action_ = new QAction(QStringLiteral("&Publish..."), this);
    action_->setObjectName(QStringLiteral("mnuViewPublish"));
    connect(action_, &QAction::triggered, this, &PublishCommand::open);
    form_.addViewCommand(action_, Form1::ViewGroup::Recordings);
    form_.statusFields()->addField(QStringLiteral("publishing"), 1, StatusBar::Side::Right,
                                   [this] { return statusField(); });
    connect(&form_.connection(), &PortConnection::stateChanged, this,
            &PublishCommand::lineStateChanged);
    connect(&form_, &Form1::shuttingDown, this, &PublishCommand::stop);
}

PublishCommand::~PublishCommand()
{
    stop();
}

void PublishCommand::open()
{
    if (!dialog_) {
        dialog_ = new PublishDialog(prompts_, &form_);
        dialog_->setChoice(LoadPublishChoice());
        connect(dialog_, &PublishDialog::startAsked, this, [this] { (void)start(); });
        connect(dialog_, &PublishDialog::stopAsked, this, &PublishCommand::stop);
        showState();
        dialog_->adjustSize();
        // Beside the main window where the screen has room, and inside the screen in any case.
        const QRect screen = form_.screen()->availableGeometry();
        QRect place(form_.frameGeometry().topRight() + QPoint(8, 0), dialog_->sizeHint());
        place.moveRight(std::min(place.right(), screen.right()));
        place.moveBottom(std::min(place.bottom(), screen.bottom()));
        place.moveLeft(std::max(place.left(), screen.left()));
        place.moveTop(std::max(place.top(), screen.top()));
        dialog_->move(place.topLeft());
    }
    dialog_->setDefaultPrefix(DefaultTopicPrefix(form_.comm().commPort()));
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

Result<PublishSettings> PublishCommand::settingsFrom(const PublishChoice &choice)
{
    using R = Result<PublishSettings>;
    CommControl &comm = form_.comm();
    if (!comm.portOpen())
        return R::failure(QStringLiteral("Connect to a port first: publishing sends its frames."));
    PublishSettings settings;
    const Result<BrokerAddress> broker = ReadBrokerUrl(choice.broker);
    if (!broker)
        return R::failure(broker.reason());
    settings.mqtt.broker = *broker;
    if (!choice.caFile.isEmpty() && !broker->tls)
        return R::failure(QStringLiteral("A CA file is for an mqtts:// broker."));
    settings.mqtt.caFile = choice.caFile;
    settings.prefix = choice.prefix.isEmpty() ? DefaultTopicPrefix(comm.commPort()) : choice.prefix;
    if (Status checked = CheckTopicPrefix(settings.prefix); !checked)
        return R::failure(checked.reason());
    if (!choice.influx.isEmpty()) {
        const Result<InfluxAddress> influx = ReadInfluxUrl(choice.influx);
        if (!influx)
            return R::failure(influx.reason());
        settings.influx = *influx;
    }
    settings.mqtt.user = choice.user;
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
    if (const PortEntry *port = comm.ports().find(comm.commPort())) {
        settings.portName = port->name;
        settings.device = port->device;
    }
    settings.baud = comm.settings().section(u',', 0, 0).toInt();
    const PanelSettings panel = form_.panel();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        settings.names.outgoing[i] = panel.txtLabel[i];
        const QString incoming = panel.txtLabel[kSlotCount + i];
        settings.names.incoming[i] = incoming == Form1::kIncomingNameText ? QString() : incoming;
    }
    settings.mqtt.clientId
        = QStringLiteral("sdx-%1-%2").arg(settings.prefix).arg(::getpid()).toUtf8();
    return settings;
}

Status PublishCommand::start()
{
    stop();
    const PublishChoice choice = dialog_ ? dialog_->choice() : LoadPublishChoice();
    Result<PublishSettings> settings = settingsFrom(choice);
    Status started = settings.status();
    if (settings) {
        SavePublishChoice(choice);
        publisher_ = std::make_unique<Publisher>(settings.value(), [this](const OutgoingFrame &frame) {
            return send(frame);
        });
        started = publisher_->start();
        if (started) {
            form_.receivedStream().addListener(publisher_.get());
            form_.sentFrames().addListener(publisher_.get());
            lineState_ = int(form_.connection().state());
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
    if (!publisher_)
        return;
    form_.receivedStream().removeListener(publisher_.get());
    form_.sentFrames().removeListener(publisher_.get());
    const Publisher::Undelivered undelivered = publisher_->finish();
    publisher_.reset();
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

Status PublishCommand::send(const OutgoingFrame &frame)
{
    CommControl &comm = form_.comm();
    if (Status written = comm.output(frame.bytes()); !written)
        return Status::failure(comm.portOpen() ? QStringLiteral("The device is not reading.")
                                               : QStringLiteral("No port open."));
    form_.sentFrames().sent(frame.bytes(), frame.values());
    return Status();
}

void PublishCommand::lineStateChanged()
{
    const int state = int(form_.connection().state());
    if (publisher_) {
        if (lineState_ == int(PortConnection::State::Open)
            && state == int(PortConnection::State::Waiting))
            publisher_->lineLost();
        else if (lineState_ == int(PortConnection::State::Waiting)
                 && state == int(PortConnection::State::Open))
            publisher_->lineBack();
        else if (state == int(PortConnection::State::Closed))
            stop();
    }
    lineState_ = state;
}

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
    if (dialog_ && publisher_) {
        const StatusField field = statusField();
        dialog_->setState(field.text, field.alert);
    }
}

} // namespace sdx
