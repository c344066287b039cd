#pragma once

// What hangs off the main window: a window or a command beside it (the plot, the traffic
// monitor, the recorder). Each takes the WindowHost and nothing else of the window, makes its own
// View command, status field and dialogs, and listens to the line for what it needs. All of them
// are made in one place, window_features.cpp, one line each; the window owns them and lets them
// go before its line.

#include <functional>
#include <memory>
#include <vector>

namespace sdx {

class Prompts;
class WindowHost;

class WindowFeature {
public:
    virtual ~WindowFeature() = default;
    // The window is going away, its line still open: files are completed and closed, windows
    // go, and nothing is asked of the user any more.
    virtual void shutDown() {}
};

using WindowFeatures = std::vector<std::unique_ptr<WindowFeature>>;
using FeatureMaker = std::function<WindowFeatures(WindowHost &)>;

// Every feature of the window, in the order their View commands appear in a group. prompts: the
// dialogs of every feature (tests give scripted ones); without, each makes its own real dialogs,
// owned by the window they belong to.
WindowFeatures MakeWindowFeatures(WindowHost &host, Prompts *prompts = nullptr);

} // namespace sdx
