#pragma once

// View > Plot: the plot window and what feeds it. On first use the command makes the channel
// history, starts listening to every received frame (those of a collection run too) and opens
// the window; closing the window only hides it, so that it opens again as it was left, and the
// history goes on filling meanwhile. The window has no parent: it stays usable while a collection
// run disables the main window.
//
// The span, the range and the hidden channels are kept between runs (plot_preference.h).
//
// The channels are named by the incoming name boxes txtLabel(10) to txtLabel(19), live; a box
// that holds its default text, or only blanks, names its channel "Value 1" to "Value 10".

#include "plot/channel_history.h"
#include "plot_window.h"
#include "protocol/received_stream.h"

#include <QObject>

#include <memory>

class QAction;
class QWidget;

namespace sdx {

class Form1;
class Prompts;

class PlotCommand : public QObject, public FrameListener {
    Q_OBJECT

public:
    // prompts: the dialogs of the plot window (their owner should be that window: windowMade).
    PlotCommand(Form1 &form, Prompts &prompts, QObject *parent = nullptr);
    ~PlotCommand() override;

    QAction *action() const { return action_; }
    // Both are there from the first open on.
    PlotWindow *window() const { return window_.get(); }
    ChannelHistory *history() const { return history_.get(); }

    void open();
    void framesReceived(const FrameBatch &batch) override;

    // The channel's name as the plot shows it, from the text of its name box.
    static QString channelName(std::size_t channel, const QString &boxText);

Q_SIGNALS:
    void windowMade(QWidget *window);

private:
    void showName(std::size_t channel);
    void keepView();
    void shutDown();

    Form1 &form_;
    Prompts &prompts_;
    QAction *action_ = nullptr;
    std::unique_ptr<ChannelHistory> history_;
    std::unique_ptr<PlotWindow> window_;
    PlotView keptView_;
};

} // namespace sdx
