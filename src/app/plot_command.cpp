#include "plot_command.h"

#include "form1.h"
#include "plot_preference.h"
#include "plot_window.h"
#include "window_placement.h"

#include <QAction>
#include <QLineEdit>

namespace sdx {

PlotCommand::PlotCommand(Form1 &form, Prompts &prompts, QObject *parent)
    : QObject(parent), form_(form), prompts_(prompts)
{
    action_ = new QAction(QStringLiteral("&Plot"), this);
    form_.addViewCommand(action_, Form1::ViewGroup::Windows);
    action_->setObjectName(QStringLiteral("mnuViewPlot"));
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(action_, &QAction::triggered, this, &PlotCommand::open);
    connect(&form_, &Form1::shuttingDown, this, &PlotCommand::shutDown);
}

PlotCommand::~PlotCommand()
{
    shutDown();
}

QString PlotCommand::channelName(std::size_t channel, const QString &boxText)
{
    if (boxText == Form1::kIncomingNameText || boxText.trimmed().isEmpty())
        return QStringLiteral("Value %1").arg(channel + 1);
    return boxText;
}

void PlotCommand::open()
{
    if (!window_) {
        history_ = std::make_unique<ChannelHistory>();
        window_ = std::make_unique<PlotWindow>(*history_, prompts_);
        window_->setWindowIcon(form_.windowIcon());
        // Narrower than its toolbar, the window would hide the exports behind a button.
        PlaceBeside(*window_, form_, QSize(window_->toolBarWidth(), 0));
        for (std::size_t k = 0; k < kChannels; ++k) {
            connect(form_.txtLabel(kSlotCount + k), &QLineEdit::textChanged, this,
                    [this, k] { showName(k); });
            showName(k);
        }
        window_->setView(PlotPreference());
        keptView_ = window_->view();
        connect(window_.get(), &PlotWindow::viewChanged, this, &PlotCommand::keepView);
        form_.receivedStream().addListener(this, ReceivedStream::Frames::All);
        Q_EMIT windowMade(window_.get());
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
    window_->setChannelName(channel,
                            channelName(channel, form_.txtLabel(kSlotCount + channel)->text()));
}

// The window goes with the main one; the program ends when the main window closes.
void PlotCommand::shutDown()
{
    if (!window_)
        return;
    form_.receivedStream().removeListener(this);
    // A range moved with the mouse is kept too.
    keepView();
    window_.reset();
}

void PlotCommand::keepView()
{
    if (const PlotView view = window_->view(); !(view == keptView_)) {
        SetPlotPreference(view);
        keptView_ = view;
    }
}

} // namespace sdx
