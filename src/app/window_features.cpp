// Where every feature of the main window is made: one line each.

#include "line_sharing.h"
#include "plot_command.h"
#include "port_commands.h"
#include "publish_command.h"
#include "record_command.h"
#include "sequence_command.h"
#include "traffic_monitor.h"
#include "window_feature.h"

namespace sdx {

WindowFeatures MakeWindowFeatures(WindowHost &host, Prompts *prompts)
{
    // Features are built one after another with the same host and the same prompts pointer, null
    // included, so a constructor can't count on a feature further down being there yet. Insert a
    // new one where its View command should stand within its group.
    WindowFeatures features;
    features.push_back(std::make_unique<TrafficMonitor>(host, prompts));
    features.push_back(std::make_unique<PlotCommand>(host, prompts));
    features.push_back(std::make_unique<RecordCommand>(host, prompts));
    features.push_back(std::make_unique<PortCommands>(host, prompts));
    features.push_back(std::make_unique<PublishCommand>(host, prompts));
    features.push_back(std::make_unique<SequenceCommand>(host, prompts));
    features.push_back(std::make_unique<LineSharing>(host, prompts));
    return features;
}

} // namespace sdx
