#pragma once

// View > Publish...: publishing from the window. The command opens the PublishDialog; its Start
// makes a Publisher (publish/publisher.h) from the choice, for the port that is open now, which
// listens to every frame received and sent until Stop, another port, or the window's end.
//
//   Start --the choice read (URL, prefix, password from the field, a file or the environment)-->
//         Publisher, a listener of the received stream (every frame) and the sent frames
//   setpoints from the broker --> the window's own way of sending (the serial control's bounded
//         queue, then the sent frames: the recorder and the monitor see them as Send's)
//   the line waited for after a loss / back --> lost / back events on PREFIX/status
//   status bar "publishing" field: the broker's state, and the database's, marked when in trouble
//
// Stopping delivers what it can within Publisher::kFinishTime and says what was not delivered.

#include "protocol/outgoing_frame.h"
#include "publish/publisher.h"
#include "publish_dialog.h"
#include "status_bar.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;

namespace sdx {

class Form1;
class Prompts;

class PublishCommand : public QObject {
    Q_OBJECT

public:
    PublishCommand(Form1 &form, Prompts &prompts, QObject *parent = nullptr);
    ~PublishCommand() override;

    QAction *action() const { return action_; }
    // Made on first use.
    PublishDialog *dialog() const { return dialog_; }
    Publisher *publisher() const { return publisher_.get(); }

    void open();
    // Starts with the dialog's choice; why not, also shown in the dialog.
    Status start();
    void stop();
    StatusField statusField() const;

private:
    Result<PublishSettings> settingsFrom(const PublishChoice &choice);
    Status send(const OutgoingFrame &frame);
    void lineStateChanged();
    void showState();

    Form1 &form_;
    Prompts &prompts_;
    QAction *action_ = nullptr;
    QPointer<PublishDialog> dialog_;
    std::unique_ptr<Publisher> publisher_;
    int lineState_ = 0;
};

} // namespace sdx
