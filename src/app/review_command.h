#pragma once

// View > Review Recording...: a file dialog for a recording, a data log or a raw capture, and a
// ReviewWindow on it, beside the main window and any other; a file that cannot be reviewed gets a
// message with the reason. The file is read under a progress dialog with Cancel
// (review_opening.h), off the event loop; a cancelled read opens nothing and says nothing. Each
// window has no parent, as the plot's, so that it stays usable while a collection run has the main
// window locked; the command closes them when the main window goes away.

#include "window_feature.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class ReviewWindow;
class WindowHost;

class ReviewCommand : public QObject, public WindowFeature {
    Q_OBJECT

public:
    explicit ReviewCommand(WindowHost &host, Prompts *prompts = nullptr);
    ~ReviewCommand() override;

    QAction *action() const { return action_; }
    // Reads the file under its progress dialog and opens a window on it, or says why it cannot;
    // the window, or nullptr (also when the read was cancelled). It waits as a modal dialog does,
    // the event loop running meanwhile.
    ReviewWindow *open(const QString &path);
    // The windows still open, oldest first.
    std::vector<ReviewWindow *> windows() const;

    void shutDown() override;

private:
    void choose();

    WindowHost &host_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    QAction *action_;
    QString lastFile_;
    std::vector<QPointer<ReviewWindow>> windows_;
};

} // namespace sdx
