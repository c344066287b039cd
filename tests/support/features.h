#pragma once

// Which features a test's window has (app/window_feature.h): only some, each with the test's
// scripted dialogs, or all of them so.

#include "app/prompts.h"
#include "app/window_feature.h"
#include "app/window_host.h"

#include <memory>

namespace sdx::test {

template<typename... Features>
FeatureMaker Only(Prompts &prompts)
{
    return [&prompts](WindowHost &host) {
        WindowFeatures features;
        (features.push_back(std::make_unique<Features>(host, &prompts)), ...);
        return features;
    };
}

inline FeatureMaker AllFeatures(Prompts &prompts)
{
    return [&prompts](WindowHost &host) {
        return MakeWindowFeatures(host, &prompts);
    };
}

inline FeatureMaker NoFeatures()
{
    return [](WindowHost &) {
        return WindowFeatures();
    };
}

} // namespace sdx::test
