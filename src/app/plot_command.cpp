/*
 * Feeds the plot from the line and runs its window. The line's opening, or the first open of the
 * window, creates the history and registers for received frames; frames and marks then go into
 * that history, and the window, once there is one, is told that it changed. Channel names come
 * from the host's name boxes, and the view goes between the window and the settings. shutDown ends
 * all of this in order: listeners first, then the name connection, the view and the window.
 */
#include "plot_command.h"

#include "channel_names_model.h"
#include "line/line.h"
#include "plot_preference.h"
#include "plot_window.h"
#include "prompts.h"
#include "protocol/channel_name.h"
#include "window_host.h"
#include "window_placement.h"

#include <QAction>

namespace sdx {

PlotCommand::PlotCommand(WindowHost &host, Prompts *prompts)
    : host_(host),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    action_ = new QAction(QStringLiteral("&Plot"), this);
    host_.addViewCommand(action_, WindowHost::ViewGroup::Windows);
    action_->setObjectName(QStringLiteral("mnuViewPlot"));
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(action_, &QAction::triggered, this, &PlotCommand::open);
    host_.line().addLineListener(this);
    // With the line open already, no lineOpened call for that opening can be counted on.
    if (host_.line().portOpen())
        startHistory();
}

PlotCommand::~PlotCommand()
{
    shutDown();
}

QString PlotCommand::channelName(std::size_t channel, const QString &boxText)
{
    return ChannelName(Direction::Received, channel, boxText);
}

void PlotCommand::lineOpened()
{
    startHistory();
}

void PlotCommand::startHistory()
{
    // One history serves every later opening of the line. After shutDown listening_ is false, and
    // a listener added then would not be removed again.
    if (history_ || !listening_)
        return;
    history_ = std::make_unique<ChannelHistory>();
    historyStart_ = RecordStart::now();
    host_.line().received().addListener(this, ReceivedStream::Frames::All);
}

void PlotCommand::lineMarked(const QString &text, LineTime at)
{
    if (!history_)
        return;
    history_->marks().add(text, at);
    if (window_)
        window_->historyChanged();
}

void PlotCommand::open()
{
    startHistory();
    if (!window_ && history_) {
        window_ = std::make_unique<PlotWindow>(*history_, prompts_);
        window_->setClock(historyStart_);
        window_->setWindowIcon(host_.programIcon());
        // Narrower than its toolbar, the window would hide the exports behind a button.
        if (const QWidget *main = host_.mainWindow())
            PlaceBeside(*window_, *main, QSize(window_->toolBarWidth(), 0));
        // The kept view is set before viewChanged is connected, so restoring it does not save it
        // again. keptView_ is read back from the window, so that later views are compared with
        // what the window holds.
        window_->setView(PlotPreference());
        keptView_ = window_->view();
        connect(window_.get(), &PlotWindow::viewChanged, this, &PlotCommand::keepView);
        if (ownPrompts_)
            ownPrompts_->setOwner(window_.get());
        host_.shareViewCommands(window_.get());
        connect(&host_.incomingNames(), &ChannelNamesModel::changed, this,
                [this](int channel) { showName(std::size_t(channel)); });
        for (std::size_t k = 0; k < kChannels; ++k)
            showName(k);
    }
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void PlotCommand::framesReceived(const FrameBatch &batch)
{
    // history_ needs no test, as startHistory makes it before registering for frames.
    history_->append(batch.frames, batch.receivedAt);
    if (window_)
        window_->historyChanged();
}

void PlotCommand::showName(std::size_t channel)
{
    window_->setChannelName(channel, channelName(channel, host_.incomingNames().text(channel)));
}

void PlotCommand::shutDown()
{
    // The destructor calls this again after an earlier shutDown; the flag keeps the listeners from
    // being removed twice.
    if (listening_) {
        listening_ = false;
        host_.line().removeLineListener(this);
        if (history_)
            host_.line().received().removeListener(this);
    }
    if (!window_)
        return;
    // Must come before the reset below, since showName uses window_ without a test.
    host_.incomingNames().disconnect(this);
    // A range moved with the mouse is kept too.
    keepView();
    window_.reset();
}

// The limits are the user's only while the range is fixed; the automatic range follows the values
// and is not kept.
void PlotCommand::keepView()
{
    PlotView view = window_->view();
    // With kept limits 0 to 10, an automatic range now at -3 to 7 is compared and saved as 0 to
    // 10, so a range that merely follows the values writes no settings.
    if (view.autoRange) {
        view.lower = keptView_.lower;
        view.upper = keptView_.upper;
    }
    if (!(view == keptView_)) {
        SetPlotPreference(view);
        keptView_ = view;
    }
}

} // namespace sdx
