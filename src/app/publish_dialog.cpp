/*
 * Builds the publishing form, converts between its fields and a PublishChoice, and loads and saves
 * that choice in QSettings. The dialog publishes nothing itself: its button emits startAsked or
 * stopAsked, and the owner answers through setRunning and setState. running_ decides which signal
 * a click sends and changes only in setRunning, so the button follows what really happened rather
 * than the click.
 */
#include "publish_dialog.h"

#include "prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace sdx {
namespace {

// Loading and saving must use the same group, or saved values would not be found again.
constexpr auto kGroup = "publish";

} // namespace

PublishChoice LoadPublishChoice()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kGroup));
    PublishChoice choice;
    choice.broker
        = settings.value(QStringLiteral("broker"), QStringLiteral("mqtt://localhost:1883"))
              .toString();
    choice.caFile = settings.value(QStringLiteral("caFile")).toString();
    choice.prefix = settings.value(QStringLiteral("prefix")).toString();
    choice.user = settings.value(QStringLiteral("user")).toString();
    choice.passwordFile = settings.value(QStringLiteral("passwordFile")).toString();
    // Any stored number other than 0 becomes 1, so a 2 is read as 1.
    choice.qos = settings.value(QStringLiteral("qos"), 1).toInt() == 0 ? 0 : 1;
    choice.setpoints = settings.value(QStringLiteral("setpoints"), false).toBool();
    choice.influx = settings.value(QStringLiteral("influx")).toString();
    return choice;
}

// choice.password is left out on purpose; of the password file only the path is stored. A new
// field of the choice needs a line both here and in LoadPublishChoice.
void SavePublishChoice(const PublishChoice &choice)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QStringLiteral("broker"), choice.broker);
    settings.setValue(QStringLiteral("caFile"), choice.caFile);
    settings.setValue(QStringLiteral("prefix"), choice.prefix);
    settings.setValue(QStringLiteral("user"), choice.user);
    settings.setValue(QStringLiteral("passwordFile"), choice.passwordFile);
    settings.setValue(QStringLiteral("qos"), choice.qos);
    settings.setValue(QStringLiteral("setpoints"), choice.setpoints);
    settings.setValue(QStringLiteral("influx"), choice.influx);
}

PublishDialog::PublishDialog(Prompts &prompts, QWidget *parent) : QDialog(parent), prompts_(prompts)
{
    setObjectName(QStringLiteral("PublishDialog"));
    setWindowTitle(QStringLiteral("Publish"));
    auto *form = new QFormLayout;
    broker_ = addField(form, QStringLiteral("&Broker URL:"), QStringLiteral("Broker URL"));
    broker_->setPlaceholderText(QStringLiteral("mqtt://host:1883 or mqtts://host:8883"));

    // Built by hand instead of with addField, because this row holds a button beside the field.
    caFile_ = new QLineEdit;
    caFile_->setObjectName(QStringLiteral("caFile"));
    caFile_->setAccessibleName(QStringLiteral("CA file"));
    caFile_->setPlaceholderText(QStringLiteral("for mqtts: the system's certificates"));
    browse_ = new QPushButton(QStringLiteral("Br&owse..."));
    browse_->setAccessibleName(QStringLiteral("Browse for the CA file"));
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(caFile_);
    caRow->addWidget(browse_);
    auto *caLabel = new QLabel(QStringLiteral("&CA file:"));
    caLabel->setBuddy(caFile_);
    form->addRow(caLabel, caRow);

    prefix_ = addField(form, QStringLiteral("&Topic prefix:"), QStringLiteral("Topic prefix"));
    user_ = addField(form, QStringLiteral("&User name:"), QStringLiteral("User name"));
    password_ = addField(form, QStringLiteral("&Password:"), QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("or SDX_MQTT_PASSWORD, or a file below"));
    passwordFile_
        = addField(form, QStringLiteral("Password &file:"), QStringLiteral("Password file"));

    qos_ = new QComboBox;
    qos_->setObjectName(QStringLiteral("qos"));
    qos_->setAccessibleName(QStringLiteral("Quality of service"));
    // The list order is the reverse of the values: index 0 is QoS 1 and index 1 is QoS 0. choice()
    // and setChoice() translate by index, so reordering these items means changing both.
    qos_->addItem(QStringLiteral("1: every batch acknowledged"));
    qos_->addItem(QStringLiteral("0: sent once"));
    auto *qosLabel = new QLabel(QStringLiteral("&QoS:"));
    qosLabel->setBuddy(qos_);
    form->addRow(qosLabel, qos_);

    setpoints_ = new QCheckBox(QStringLiteral("&Accept setpoints from the broker"));
    setpoints_->setObjectName(QStringLiteral("setpoints"));
    form->addRow(QString(), setpoints_);

    influx_ = addField(form, QStringLiteral("&InfluxDB URL:"), QStringLiteral("InfluxDB URL"));
    influx_->setPlaceholderText(QStringLiteral("optional: http://host:8086/database"));

    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("publishState"));
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Has to follow the line above: making text selectable by keyboard sets the label's focus
    // policy to click only, and this lets Tab reach it as well.
    state_->setFocusPolicy(Qt::StrongFocus);

    start_ = new QPushButton(QStringLiteral("&Start"));
    start_->setObjectName(QStringLiteral("publishStart"));
    // Enter in one of the text fields presses this button.
    start_->setDefault(true);
    auto *close = new QPushButton(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("publishClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(close);

    // Installing the layout on the dialog makes it the parent of the widgets created above without
    // one, so they are deleted with it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(state_);
    layout->addLayout(buttons);

    connect(browse_, &QPushButton::clicked, this, &PublishDialog::browseCa);
    // Closing only hides the window: publishing goes on, and the fields keep their contents for
    // the next opening.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    // One button serves both purposes, and running_ is read at the moment of the click.
    connect(start_, &QPushButton::clicked, this, [this] {
        if (running_)
            Q_EMIT stopAsked();
        else
            Q_EMIT startAsked();
    });
    setState(QStringLiteral("Not publishing."), false);
}

// Adds a labelled row and returns its field. The name serves as both object name and accessible
// name, so changing it also affects code that finds the field by name. The label is the field's
// buddy, which makes the letter after & in the label jump to the field.
QLineEdit *PublishDialog::addField(QFormLayout *form, const QString &label, const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setAccessibleName(name);
    // Room for 28 letters m in the field's own font: at 12 pixels each, 336 pixels.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QLatin1Char('m')) * 28);
    auto *text = new QLabel(label);
    text->setBuddy(field);
    form->addRow(text, field);
    return field;
}

void PublishDialog::browseCa()
{
    FileRequest request;
    request.title = QStringLiteral("CA file");
    // The dialog opens in the folder of the file now entered; an empty field sets no folder.
    request.initialPath = caFile_->text();
    request.filters = {QStringLiteral("Certificates (*.pem *.crt)"), QStringLiteral("All (*)")};
    request.mustExist = true;
    // Cancelling returns nothing and leaves the field as it was.
    if (const std::optional<QString> chosen = prompts_.file(request))
        caFile_->setText(*chosen);
}

// URLs and the prefix lose surrounding spaces, which pasting easily adds. The user name, password
// and paths are taken exactly as typed, since a space can be part of them.
PublishChoice PublishDialog::choice() const
{
    PublishChoice choice;
    choice.broker = broker_->text().trimmed();
    choice.caFile = caFile_->text();
    choice.prefix = prefix_->text().trimmed();
    choice.user = user_->text();
    choice.password = password_->text();
    choice.passwordFile = passwordFile_->text();
    choice.qos = qos_->currentIndex() == 1 ? 0 : 1;
    choice.setpoints = setpoints_->isChecked();
    choice.influx = influx_->text().trimmed();
    return choice;
}

void PublishDialog::setChoice(const PublishChoice &choice)
{
    broker_->setText(choice.broker);
    caFile_->setText(choice.caFile);
    prefix_->setText(choice.prefix);
    user_->setText(choice.user);
    // A choice from LoadPublishChoice has no password, so setting it empties this field.
    password_->setText(choice.password);
    passwordFile_->setText(choice.passwordFile);
    qos_->setCurrentIndex(choice.qos == 0 ? 1 : 0);
    setpoints_->setChecked(choice.setpoints);
    influx_->setText(choice.influx);
}

void PublishDialog::setDefaultPrefix(const QString &prefix)
{
    // Only a placeholder: the field itself stays empty, choice() returns an empty prefix, and
    // PublishCommand then works out the default for the port open at the start.
    prefix_->setPlaceholderText(prefix);
}

void PublishDialog::setRunning(bool running)
{
    running_ = running;
    // The start button is not in the list, as it must stay usable to stop. The element type is
    // spelled out because the pointers have different classes.
    for (QWidget *field :
         std::initializer_list<QWidget *>{broker_, caFile_, browse_, prefix_, user_, password_,
                                          passwordFile_, qos_, setpoints_, influx_})
        field->setEnabled(!running);
    start_->setText(running ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
}

void PublishDialog::setState(const QString &text, bool alert)
{
    state_->setText(text);
    // Kept equal to the text, so that a screen reader reads out the current state.
    state_->setAccessibleName(text);
    // Trouble in bold, in the palette's own colours, readable on light and dark themes alike.
    QFont font = state_->font();
    font.setBold(alert);
    state_->setFont(font);
}

} // namespace sdx
