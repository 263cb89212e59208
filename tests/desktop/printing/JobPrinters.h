#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/printing/SchedulerClient.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// Installed printers for the target resolution tests: a private scheduler whose
// printer list reads kListed, the default first. One scheduler serves all
// tests of a suite, since starting one takes a moment.
class JobPrinters : public ::testing::Test
{
protected:
    static inline const std::vector<std::string> kListed = {"Delta", "Alpha", "Bravo", "Charlie-2_label.x"};

    static void SetUpTestSuite() { s_printers = std::make_unique<Printers>(); }
    static void TearDownTestSuite() { s_printers.reset(); }

    void SetUp() override { ASSERT_EQ(m_scheduler.Printers(), kListed); }

    SchedulerClient m_scheduler;

private:
    struct Printers
    {
        // A home of its own: libcups reads the user's lpoptions for a default.
        TemporaryDirectory Home;
        ScopedEnvironment Environment;
        std::unique_ptr<PrivateCupsd> Cups;

        Printers()
        {
            Environment.Set("HOME", Home.Path().string());
            Cups = std::make_unique<PrivateCupsd>();
            for (const char* name : {"Alpha", "Bravo", "Charlie-2_label.x", "Delta"}) {
                Cups->AddCaptureQueue(name);
            }
            Cups->SetDefault("Delta");
        }
    };
    static inline std::unique_ptr<Printers> s_printers;
};
}  // namespace pellora::test
