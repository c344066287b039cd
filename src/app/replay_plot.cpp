/*
 * The shown line drives this plot in two ways: its change notice makes or drops the history and
 * the window, and its frame batches fill the history. The window is built on the history, so
 * wherever both go the window goes first. open() builds the window when there is none and
 * otherwise shows the same one again.
 */
#include "replay_plot.h"

#include "channel_names_model.h"
#include "plot_command.h"
#include "plot_window.h"
#include "shown_line.h"
#include "window_host.h"

namespace sdx {

ReplayPlot::ReplayPlot(WindowHost &host, Prompts &prompts, std::function<PlotWindow *()> live)
    : host_(host), prompts_(prompts), live_(std::move(live))
{
    host_.shownLine().addListener(this, ReceivedStream::Frames::All);
    listening_ = true;
    connect(&host_.shownLine(), &ShownLine::changed, this, &ReplayPlot::shownChanged);
}

ReplayPlot::~ReplayPlot()
{
    shutDown();
}

void ReplayPlot::shutDown()
{
    // A second call does nothing, so the destructor leaves the host alone after an explicit
    // shutDown().
    if (!listening_)
        return;
    listening_ = false;
    host_.shownLine().removeListener(this);
    host_.shownLine().disconnect(this);
    window_.reset();
    history_.reset();
}

void ReplayPlot::framesReceived(const FrameBatch &batch)
{
    if (!history_)
        return;
    history_->append(batch.frames, batch.receivedAt);
    // The history grows without a window too, so one opened halfway through a replay still has the
    // earlier frames to draw.
    if (window_)
        window_->historyChanged();
}

void ReplayPlot::shownChanged()
{
    if (!host_.shownLine().replaying()) {
        end();
        return;
    }
    // A replay that replaces another starts with a history of its own.
    const bool wasShown = window_ && window_->isVisible();
    window_.reset();
    history_ = std::make_unique<ChannelHistory>();
    historyStart_ = RecordStart::now();
    const PlotWindow *live = live_();
    // open() has hidden the live window during a replay, so when another replay follows, only
    // wasShown tells that a plot was on screen.
    if (wasShown || (live && live->isVisible()))
        open();
}

bool ReplayPlot::open()
{
    if (!history_)
        return false;
    PlotWindow *live = live_();
    if (!window_) {
        window_ = std::make_unique<PlotWindow>(*history_, prompts_);
        // The axis counts from the replay's start, and its clock is the one the replay ran by.
        window_->setClock(historyStart_);
        window_->setWindowIcon(host_.programIcon());
        window_->setWindowTitle(host_.shownLine().titled(window_->windowTitle()));
        for (std::size_t k = 0; k < kChannels; ++k)
            window_->setChannelName(k, PlotCommand::channelName(k, host_.incomingNames().text(k)));
        if (live) {
            window_->setView(live->view());
            window_->setGeometry(live->geometry());
        }
        host_.shareViewCommands(window_.get());
    }
    if (live && live->isVisible())
        live->hide();
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

void ReplayPlot::end()
{
    // The live window comes back only if the replay's was still visible. Its geometry is carried
    // over, but not the view.
    if (window_ && window_->isVisible()) {
        if (PlotWindow *live = live_()) {
            live->setGeometry(window_->geometry());
            live->show();
        }
    }
    window_.reset();
    history_.reset();
}

} // namespace sdx
