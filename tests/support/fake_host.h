#pragma once

// A small host for a feature without the main window: a real Line on the test's ports (its
// pseudo-terminals, support/pty_line.h), a real status bar, the channel names as a test sets
// them, and a plain widget as the main window. What the feature adds to the View menu is kept
// in commands, in order.

#include "app/channel_names_model.h"
#include "app/shown_line.h"
#include "app/status_bar.h"
#include "app/window_host.h"
#include "line/line.h"
#include "serial/port_table.h"

#include <QAction>
#include <QDir>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

namespace sdx::test {

class FakeHost final : public WindowHost {
public:
    explicit FakeHost(PortTable ports)
        : statusBar_(new StatusBar(&window_)), line_(std::move(ports)), shown_(line_)
    {
        window_.setWindowTitle(QStringLiteral("Serial Data Exchange - Tavrel"));
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            incoming.setText(i, ChannelNamesModel::incomingNameText());
            outgoing.setText(i, QStringLiteral("Var%1").arg(i + 1));
        }
    }

    // Opens the first port at 9600 baud, as Connect does.
    bool connect(qint32 baud = 9600)
    {
        const QList<PortEntry> &entries = line_.comm().ports().entries();
        return !entries.isEmpty() && line_.open(entries.first().number, baud);
    }

    Line &line() override { return line_; }
    ShownLine &shownLine() override { return shown_; }
    void addViewCommand(QAction *action, ViewGroup group) override
    {
        commands.emplace_back(action, group);
        window_.addAction(action);
    }
    void shareViewCommands(QWidget *window) override { sharedWith.emplace_back(window); }
    StatusBar &statusFields() override { return *statusBar_; }
    const ChannelNamesModel &incomingNames() const override { return incoming; }
    const ChannelNamesModel &outgoingNames() const override { return outgoing; }
    QString lastPath() const override { return path; }
    QIcon programIcon() const override { return icon; }
    QWidget *mainWindow() override { return &window_; }
    // The host's line keeps the ports it was made with.
    Result<int> offerPort(const PortCandidate &) override
    {
        return Result<int>::failure(QStringLiteral("no port list"));
    }

    ChannelNamesModel incoming;
    ChannelNamesModel outgoing;
    QString path = QDir::homePath();
    QIcon icon;
    std::vector<std::pair<QAction *, ViewGroup>> commands;
    std::vector<QPointer<QWidget>> sharedWith;

private:
    QWidget window_;
    StatusBar *statusBar_;
    Line line_;
    ShownLine shown_;
};

} // namespace sdx::test
