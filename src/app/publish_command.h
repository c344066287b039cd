#pragma once

// View > Publish...: publishing from the window. The command opens the PublishDialog; its Start
// makes a Publisher (publish/publisher.h) from the choice, for the port that is open now, which
// listens to every frame received and sent until Stop, Disconnect, or the window's end.
//
//   Start --the choice read (URL, prefix, password from the field, a file or the environment)-->
//         Publisher, a listener of the received stream (every frame) and the sent frames
//   setpoints from the broker --> Line::send, as Send (the serial control's bounded queue, then
//         the sent frames: the recorder and the monitor see them as Send's)
//   the line: lineLost / lineBack --> lost / back events on PREFIX/status
//   status bar "publishing" field: the broker's state, and the database's, marked when in trouble
//
// Stopping delivers what it can within Publisher::kFinishTime and says what was not delivered.

#include "line/line.h"
#include "publish/publisher.h"
#include "publish_dialog.h"
#include "status_bar.h"
#include "window_feature.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class WindowHost;

class PublishCommand : public QObject, public WindowFeature, private LineListener {
    Q_OBJECT

public:
    // prompts: the dialog's file dialog; without, it makes its own, owned by the main window.
    explicit PublishCommand(WindowHost &host, Prompts *prompts = nullptr);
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
    void shutDown() override;

private:
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;
    void lineClosing() override;

    void placeDialog();
    Result<PublishSettings> settingsFrom(const PublishChoice &choice);
    void showState();

    WindowHost &host_;
    Line &line_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    QAction *action_ = nullptr;
    QPointer<PublishDialog> dialog_;
    std::unique_ptr<Publisher> publisher_;
};

} // namespace sdx
