#pragma once

// The stage for the plot tests: the real window connected to a pseudo-terminal that the test
// plays as the device, View > Plot opened on it, and scripted dialogs for both windows; or, for
// the tests of the plot window itself, the plot on a small host of its own (support/fake_host.h)
// on such a line, without the main window. The preference file is one of the stage's own, empty
// at the start of each test.

#include "app/channel_legend_item.h"
#include "app/form1.h"
#include "app/plot_command.h"
#include "app/plot_library.h"
#include "app/plot_window.h"
#include "support/fake_host.h"
#include "support/features.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace sdx::test {

class PlotStage : public QObject {
protected:
    void setUp()
    {
        usePreferencesOfOurOwn();
        QLocale::setDefault(QLocale::c());
        pty_ = MakeTerminal();
        prompts_ = ScriptedPrompts();
        plotPrompts_ = ScriptedPrompts();
        form_
            = std::make_unique<Form1>(TableOf({&*pty_}), prompts_, Only<PlotCommand>(plotPrompts_));
        plot_ = form_->feature<PlotCommand>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Connect(*form_);
        QVERIFY(form_->comm().portOpen());
        plot_->action()->trigger();
        QVERIFY(plot_->window() && plot_->window()->isVisible());
    }

    void setUpOnHost()
    {
        usePreferencesOfOurOwn();
        QLocale::setDefault(QLocale::c());
        pty_ = MakeTerminal();
        plotPrompts_ = ScriptedPrompts();
        host_ = std::make_unique<FakeHost>(TableOf({&*pty_}));
        QVERIFY(host_->connect());
        ownPlot_ = std::make_unique<PlotCommand>(*host_, &plotPrompts_);
        plot_ = ownPlot_.get();
        plot_->action()->trigger();
        QVERIFY(plot_->window() && plot_->window()->isVisible());
    }

    void usePreferencesOfOurOwn()
    {
        QVERIFY(settings_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
        QSettings().clear();
    }

    // Names incoming channel k, as its name box does.
    void nameChannel(std::size_t channel, const QString &name)
    {
        if (host_)
            host_->incoming.setText(channel, name);
        else
            form_->txtLabel(kSlotCount + channel)->setText(name);
    }

    void tearDown()
    {
        plot_ = nullptr;
        ownPlot_.reset();
        host_.reset();
        form_.reset();
        pty_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    PlotWindow &window() const { return *plot_->window(); }
    ChannelHistory &history() const { return *plot_->history(); }
    QCPGraph *graph(std::size_t channel) const { return window().plot()->graph(int(channel)); }

    // Sends the frames, one write each, and waits until the history holds them.
    void send(const QList<QList<float>> &frames)
    {
        const std::uint64_t before = history().frames();
        for (const QList<float> &frame : frames)
            QVERIFY(WriteDevice(*pty_, FrameBytes(frame)));
        QTRY_COMPARE(history().frames(), before + std::uint64_t(frames.size()));
    }

    // Waits for the next drawing of the plot.
    void awaitRedraw()
    {
        const int before = window().redraws();
        QTRY_VERIFY(window().redraws() > before);
    }

    // The values a graph draws, in order.
    static QList<double> valuesOf(const QCPGraph *graph)
    {
        QList<double> values;
        for (const QCPGraphData &point : *graph->data())
            values.append(point.value);
        return values;
    }

    QTemporaryDir settings_;
    std::optional<PseudoTerminal> pty_;
    ScriptedPrompts prompts_;
    ScriptedPrompts plotPrompts_;
    std::unique_ptr<Form1> form_;
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<PlotCommand> ownPlot_;
    PlotCommand *plot_ = nullptr;
};

} // namespace sdx::test
