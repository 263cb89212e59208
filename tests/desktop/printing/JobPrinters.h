#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/printing/SchedulerClient.h"
#include "tests/support/PrivatePrinters.h"

namespace pellora::test
{
// Installed printers for the target resolution tests: a private scheduler whose
// printer list reads kListed, the default first. One scheduler serves all
// tests of a suite, since starting one takes a moment.
class JobPrinters : public ::testing::Test
{
protected:
    static inline const std::vector<std::string> kListed = {"Delta", "Alpha", "Bravo", "Charlie-2_label.x"};

    static void SetUpTestSuite()
    {
        s_printers = std::make_unique<PrivatePrinters>(
            std::vector<std::string>{"Alpha", "Bravo", "Charlie-2_label.x", "Delta"}, "Delta");
    }
    static void TearDownTestSuite() { s_printers.reset(); }

    void SetUp() override { ASSERT_EQ(m_scheduler.Printers(), kListed); }

    SchedulerClient m_scheduler;

private:
    static inline std::unique_ptr<PrivatePrinters> s_printers;
};
}  // namespace pellora::test
