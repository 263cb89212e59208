#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// Capture queues in a private scheduler, one of them the default, for a whole
// test suite (starting a scheduler takes a moment). The home is its own:
// libcups reads the user's lpoptions for a default.
struct PrivatePrinters
{
    TemporaryDirectory Home;
    ScopedEnvironment Environment;
    std::unique_ptr<PrivateCupsd> Cups;

    PrivatePrinters(const std::vector<std::string>& names, const std::string& defaultName)
    {
        Environment.Set("HOME", Home.Path().string());
        Cups = std::make_unique<PrivateCupsd>();
        for (const std::string& name : names) {
            Cups->AddCaptureQueue(name);
        }
        Cups->SetDefault(defaultName);
    }
};
}  // namespace pellora::test
