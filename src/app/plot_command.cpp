#include "plot_command.h"

#include "channel_names_model.h"
#include "line/line.h"
#include "plot_window.h"
#include "prompts.h"
#include "protocol/channel_name.h"
#include "window_host.h"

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
}

PlotCommand::~PlotCommand()
{
    shutDown();
}

QString PlotCommand::channelName(std::size_t channel, const QString &boxText)
{
    return ChannelName(Direction::Received, channel, boxText);
}

void PlotCommand::open()
{
    if (!window_) {
        history_ = std::make_unique<ChannelHistory>();
        window_ = std::make_unique<PlotWindow>(*history_, prompts_);
        window_->setWindowIcon(host_.programIcon());
        if (ownPrompts_)
            ownPrompts_->setOwner(window_.get());
        host_.shareViewCommands(window_.get());
        connect(&host_.incomingNames(), &ChannelNamesModel::changed, this,
                [this](int channel) { showName(std::size_t(channel)); });
        for (std::size_t k = 0; k < kChannels; ++k)
            showName(k);
        host_.line().received().addListener(this, ReceivedStream::Frames::All);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void PlotCommand::framesReceived(const FrameBatch &batch)
{
    history_->append(batch.frames, batch.receivedAt);
    window_->historyChanged();
}

void PlotCommand::showName(std::size_t channel)
{
    window_->setChannelName(channel, channelName(channel, host_.incomingNames().text(channel)));
}

void PlotCommand::shutDown()
{
    if (!window_)
        return;
    host_.line().received().removeListener(this);
    host_.incomingNames().disconnect(this);
    window_.reset();
}

} // namespace sdx
