#pragma once

// What a window or a command beside the main window (a WindowFeature) may ask of it, and nothing
// more: the line, what the views show of it, a place in the View menu, a field in the status bar,
// the channels' names as the name boxes hold them, the folder of the last file, the program's icon,
// and the main window itself, to place a window beside it or to own a dialog. The window is the one
// implementation; tests use a small one of their own (tests/support/fake_host.h).

#include "core/result.h"
#include "serial/port_table.h"

#include <QIcon>
#include <QString>

class QAction;
class QWidget;

namespace sdx {

class ChannelNamesModel;
class Line;
class ShownLine;
class StatusBar;

class WindowHost {
public:
    // The View menu's groups, in menu order, with a line between them.
    enum class ViewGroup { Windows, Recordings, Options };

    virtual Line &line() = 0;
    // What the views show: the line, or a replay while one runs (shown_line.h). What keeps or
    // passes on the line's traffic listens to line() instead.
    virtual ShownLine &shownLine() = 0;
    // The action stays its owner's; the menu shows it in its group, whoever adds it when.
    virtual void addViewCommand(QAction *action, ViewGroup group) = 0;
    // The View commands work by their shortcuts in this window of the feature's too, those added
    // later included: also while a collection run has the main window locked, for the commands
    // that are usable then. The window may go at any time.
    virtual void shareViewCommands(QWidget *window) = 0;
    // addField(name, line, side, provider): the field of a feature, asked four times a second.
    virtual StatusBar &statusFields() = 0;
    // The incoming names (txtLabel(10) to txtLabel(19)) and the outgoing ones, each with a
    // notification of every change.
    virtual const ChannelNamesModel &incomingNames() const = 0;
    virtual const ChannelNamesModel &outgoingNames() const = 0;
    // LastPath: where a file dialog starts.
    virtual QString lastPath() const = 0;
    virtual QIcon programIcon() const = 0;
    // To place windows beside it, and to own dialogs that belong to it.
    virtual QWidget *mainWindow() = 0;
    // The port list: offers a path as a port, with the checks of --port, and chooses it when no
    // port is chosen; the entry's number, or why the path is refused.
    virtual Result<int> offerPort(const PortCandidate &candidate) = 0;

protected:
    ~WindowHost() = default;
};

} // namespace sdx
