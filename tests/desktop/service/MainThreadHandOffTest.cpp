#include "desktop/service/MainThreadHandOff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
using test::ServeUntil;

// Waits without running any Qt event.
template <typename Condition> bool WaitWithoutServing(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class MainThreadHandOffTest : public ::testing::Test
{
protected:
    void SetUp() override { test::EnsureApplication(); }

    std::shared_ptr<MainThreadHandOff> m_handOff = MainThreadHandOff::Create();
};

TEST_F(MainThreadHandOffTest, RunsTheWorkOnTheMainThreadWhileTheCallerWaits)
{
    QThread* workThread = nullptr;
    std::atomic<bool> returned = false;
    auto caller = std::async(std::launch::async, [&] {
        const bool ran = m_handOff->Run([&] { workThread = QThread::currentThread(); });
        returned = true;
        return ran;
    });
    ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
    EXPECT_TRUE(caller.get());
    EXPECT_EQ(workThread, QCoreApplication::instance()->thread());
}

TEST_F(MainThreadHandOffTest, HandsTheWorksExceptionBackToTheCaller)
{
    auto caller =
        std::async(std::launch::async, [&] { m_handOff->Run([] { throw std::runtime_error("handler failed"); }); });
    ASSERT_TRUE(ServeUntil([&] { return caller.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_THROW(caller.get(), std::runtime_error);
}

TEST_F(MainThreadHandOffTest, OnTheMainThreadRunsTheWorkAtOnce)
{
    bool ran = false;
    EXPECT_TRUE(m_handOff->Run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// A handler's modal dialog runs a nested event loop; work queued meanwhile
// must wait for that handler instead of running inside its dialog.
TEST_F(MainThreadHandOffTest, WorkQueuedDuringANestedEventLoopWaitsForTheRunningWork)
{
    std::vector<std::string> order;
    std::promise<void> firstStarted;
    auto first = std::async(std::launch::async, [&] {
        m_handOff->Run([&] {
            order.emplace_back("first begins");
            firstStarted.set_value();
            ServeUntil([&] { return m_handOff->QueuedCount() == 1; });
            // A few more turns of the nested loop deliver the second work's event.
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            order.emplace_back("first ends");
        });
    });
    // The second caller comes while the first work's nested loop runs.
    auto second = std::async(std::launch::async, [&, started = firstStarted.get_future()] {
        started.wait();
        m_handOff->Run([&] { order.emplace_back("second"); });
    });

    ASSERT_TRUE(ServeUntil([&] { return second.wait_for(0ms) == std::future_status::ready; }));
    first.get();
    second.get();
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "second"}));
}

TEST_F(MainThreadHandOffTest, ShutdownGivesUpQueuedWorkAndRefusesNewWork)
{
    bool ran = false;
    auto caller = std::async(std::launch::async, [&] { return m_handOff->Run([&] { ran = true; }); });
    ASSERT_TRUE(WaitWithoutServing([&] { return m_handOff->QueuedCount() == 1; }));

    m_handOff->Shutdown();
    // The caller is released although the main thread ran nothing.
    ASSERT_EQ(caller.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(caller.get());

    auto late = std::async(std::launch::async, [&] { return m_handOff->Run([&] { ran = true; }); });
    ASSERT_EQ(late.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(late.get());

    // The queued events find nothing to run.
    ServeUntil([] { return false; }, 100ms);
    EXPECT_FALSE(ran);
}

TEST_F(MainThreadHandOffTest, ShutdownInsideRunningWorkLetsThatWorkFinish)
{
    std::atomic<bool> callerDone = false;
    bool finished = false;
    auto caller = std::async(std::launch::async, [&] {
        const bool ran = m_handOff->Run([&] {
            m_handOff->Shutdown();
            EXPECT_TRUE(m_handOff->IsBusy());
            finished = true;
        });
        callerDone = true;
        return ran;
    });
    ASSERT_TRUE(ServeUntil([&] { return callerDone.load(); }));
    EXPECT_TRUE(caller.get());
    EXPECT_TRUE(finished);
    EXPECT_FALSE(m_handOff->IsBusy());
}
}  // namespace
}  // namespace pellora
