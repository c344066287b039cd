#pragma once

// View > Plot: the plot window and what feeds it. The command makes the channel history when the
// line first opens (or the window first opens, whichever comes first) and from then on keeps every
// received frame in it (those of a collection run too) and every mark set on the line, whether the
// window is open or not: a plot opened after thousands of frames shows them all, within the
// history's bound. While the window is closed that costs the append of each frame and nothing
// else: no drawing, no timer. On first use the command opens the window on that history; closing
// the window only hides it, so that it opens again as it was left. The window has no parent: it
// stays usable while a collection run disables the main window, and so do its dialogs, which
// belong to it.
//
// The span, the range and the hidden channels are kept between runs (plot_preference.h).
//
// The channels are named by the incoming name boxes txtLabel(10) to txtLabel(19), live, as
// protocol/channel_name.h names them: a box that holds its default text, or only blanks, names
// its channel "Value 1" to "Value 10".

#include "line/line.h"
#include "plot/channel_history.h"
#include "plot_window.h"
#include "protocol/received_stream.h"
#include "record/csv_format.h"
#include "window_feature.h"

#include <QObject>

#include <memory>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class WindowHost;

class PlotCommand : public QObject,
                    public WindowFeature,
                    public FrameListener,
                    public LineListener {
    Q_OBJECT

public:
    // prompts: the dialogs of the plot window; without, the command makes its own, owned by the
    // window.
    explicit PlotCommand(WindowHost &host, Prompts *prompts = nullptr);
    ~PlotCommand() override;

    QAction *action() const { return action_; }
    // The window is there from the first open on, the history from the line's first opening or
    // the window's, whichever came first.
    PlotWindow *window() const { return window_.get(); }
    ChannelHistory *history() const { return history_.get(); }

    void open();
    void framesReceived(const FrameBatch &batch) override;
    void lineOpened() override;
    // Kept with the history's frames, drawn and exported with them.
    void lineMarked(const QString &text, LineTime at) override;
    // The window goes with the main one; the program ends when the main window closes.
    void shutDown() override;

    // The channel's name as the plot shows it, from the text of its name box.
    static QString channelName(std::size_t channel, const QString &boxText);

private:
    void startHistory();
    void showName(std::size_t channel);
    void keepView();

    WindowHost &host_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    QAction *action_ = nullptr;
    std::unique_ptr<ChannelHistory> history_;
    RecordStart historyStart_;
    bool listening_ = true;
    std::unique_ptr<PlotWindow> window_;
    PlotView keptView_;
};

} // namespace sdx
