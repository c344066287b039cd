#pragma once

// View > Publish...: a small window beside the main one, where the user says where the frames go
// (the broker's URL and, for mqtts, a CA file; the topic prefix; a user name and a password, or a
// password file; QoS 0 or 1; whether setpoints from the broker are taken; an InfluxDB URL) and
// starts or stops publishing, while the main window stays in use. A line under the fields says
// what the publisher is doing, in the words of the status bar.
//
// The choice (not the password) is kept with the program's preferences.

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QFormLayout;
class QPushButton;

namespace sdx {

class Prompts;

struct PublishChoice {
    QString broker;
    QString caFile;
    QString prefix;
    QString user;
    QString password;
    QString passwordFile;
    int qos = 1;
    bool setpoints = false;
    QString influx;
};

// The choice as the preferences keep it (the password never), and how it is kept.
PublishChoice LoadPublishChoice();
void SavePublishChoice(const PublishChoice &choice);

class PublishDialog : public QDialog {
    Q_OBJECT

public:
    PublishDialog(Prompts &prompts, QWidget *parent = nullptr);

    PublishChoice choice() const;
    void setChoice(const PublishChoice &choice);
    // The prefix used when the field is left empty, shown in it greyed.
    void setDefaultPrefix(const QString &prefix);
    // Running: the fields are locked and the button stops.
    void setRunning(bool running);
    void setState(const QString &text, bool alert);

    QLineEdit *brokerField() const { return broker_; }
    QLineEdit *passwordField() const { return password_; }
    QPushButton *startButton() const { return start_; }
    QLabel *stateLabel() const { return state_; }

Q_SIGNALS:
    void startAsked();
    void stopAsked();

private:
    QLineEdit *addField(QFormLayout *form, const QString &label, const QString &name);
    void browseCa();

    Prompts &prompts_;
    QLineEdit *broker_ = nullptr;
    QLineEdit *caFile_ = nullptr;
    QPushButton *browse_ = nullptr;
    QLineEdit *prefix_ = nullptr;
    QLineEdit *user_ = nullptr;
    QLineEdit *password_ = nullptr;
    QLineEdit *passwordFile_ = nullptr;
    QComboBox *qos_ = nullptr;
    QCheckBox *setpoints_ = nullptr;
    QLineEdit *influx_ = nullptr;
    QLabel *state_ = nullptr;
    QPushButton *start_ = nullptr;
    bool running_ = false;
};

} // namespace sdx
