#include "desktop/spool/Spooler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/StopSignal.h"
#include "tests/support/WaitUntil.h"

// The lanes of the spooler with plain tasks: order within a lane, lanes beside
// each other, the limit of busy lanes, and stopping.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;

// A door that tasks wait at until the test opens it.
class Door
{
public:
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // False when it stayed shut for the patience.
    bool WaitOpen(std::chrono::milliseconds patience = 30s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the tasks of a test did, in the order they did it.
class Journal
{
public:
    void Write(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    [[nodiscard]] std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    [[nodiscard]] bool Has(const std::string& line) const
    {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Writes "name" when it runs (after its work) and "name cancelled" when it is
// given up.
class JournalTask : public SpoolTask
{
public:
    JournalTask(Journal& journal, std::string name, std::function<void(const StopSignal&)> work = {})
        : m_journal(journal), m_name(std::move(name)), m_work(std::move(work))
    {
    }
    void Run(const StopSignal& stop) noexcept override
    {
        if (m_work) {
            m_work(stop);
        }
        m_journal.Write(m_name);
    }
    void Cancel() noexcept override { m_journal.Write(m_name + " cancelled"); }

private:
    Journal& m_journal;
    std::string m_name;
    std::function<void(const StopSignal&)> m_work;
};

std::unique_ptr<SpoolTask> Task(Journal& journal, std::string name, std::function<void(const StopSignal&)> work = {})
{
    return std::make_unique<JournalTask>(journal, std::move(name), std::move(work));
}

std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(SpoolerTest, ALaneRunsItsTasksInOrderWhileAnotherLaneGoesOn)
{
    Journal journal;
    Door labelPrinterReads;
    Spooler spooler;
    spooler.Submit("label", Task(journal, "label 1", [&](const StopSignal&) { labelPrinterReads.WaitOpen(); }));
    spooler.Submit("label", Task(journal, "label 2"));
    spooler.Submit("receipt", Task(journal, "receipt 1"));
    spooler.Submit("receipt", Task(journal, "receipt 2"));

    // The receipts print although the label printer holds its lane.
    ASSERT_TRUE(test::WaitUntil([&] { return journal.Has("receipt 2"); }, 30s));
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"receipt 1", "receipt 2"}));
    EXPECT_EQ(spooler.QueuedCount(), 1U);

    labelPrinterReads.Open();
    ASSERT_TRUE(test::WaitUntil([&] { return journal.Has("label 2"); }, 30s));
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"receipt 1", "receipt 2", "label 1", "label 2"}));
}

// Many pages at once, each with its own order of jobs for a few printers:
// every lane keeps each page's order, whatever the others do.
TEST(SpoolerTest, EachPagesJobsKeepTheirOrderPerPrinterUnderLoad)
{
    constexpr int kPages = 8;
    constexpr int kJobsPerPage = 60;
    const std::vector<std::string> printers{"a", "b", "c"};
    Journal journal;
    {
        Spooler spooler(2);
        std::vector<std::thread> pages;
        pages.reserve(kPages);
        for (int page = 0; page < kPages; ++page) {
            pages.emplace_back([&, page] {
                for (int job = 0; job < kJobsPerPage; ++job) {
                    const std::string& printer = printers[static_cast<std::size_t>(job) % printers.size()];
                    spooler.Submit(printer,
                                   Task(journal, printer + " " + std::to_string(page) + " " + std::to_string(job)));
                }
            });
        }
        for (std::thread& page : pages) {
            page.join();
        }
        ASSERT_TRUE(test::WaitUntil([&] { return journal.Lines().size() == std::size_t{kPages} * kJobsPerPage; }, 60s));
    }
    // Per printer and page, the job numbers rise.
    std::map<std::string, int> last;
    for (const std::string& line : journal.Lines()) {
        const std::string printerAndPage = line.substr(0, line.rfind(' '));
        const int job = std::stoi(line.substr(line.rfind(' ') + 1));
        const auto [previous, first] = last.try_emplace(printerAndPage, job);
        if (!first) {
            EXPECT_GT(job, previous->second) << line;
            previous->second = job;
        }
    }
    EXPECT_EQ(last.size(), printers.size() * kPages);
}

TEST(SpoolerTest, AtMostTheLimitOfLanesAreBusyAtOnce)
{
    Journal journal;
    Door printersRead;
    std::atomic<int> busy = 0;
    std::atomic<int> mostBusy = 0;
    const auto stalls = [&](const StopSignal&) {
        const int now = ++busy;
        int seen = mostBusy.load();
        while (now > seen && !mostBusy.compare_exchange_weak(seen, now)) {
        }
        printersRead.WaitOpen();
        --busy;
    };
    // A thread sanitizer starts a thread of its own with the first thread.
    std::thread([] {}).join();
    const std::size_t threadsBefore = ThreadCount();
    Spooler spooler(3);
    for (int printer = 0; printer < 40; ++printer) {
        spooler.Submit("printer " + std::to_string(printer), Task(journal, std::to_string(printer), stalls));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return spooler.RunningCount() == 3; }, 30s));
    EXPECT_EQ(spooler.QueuedCount(), 37U);
    // A worker per busy lane and no more, however many printers wait.
    EXPECT_LE(ThreadCount(), threadsBefore + 3);

    printersRead.Open();
    ASSERT_TRUE(test::WaitUntil([&] { return journal.Lines().size() == 40; }, 30s));
    EXPECT_EQ(mostBusy.load(), 3);
}

// Waiting lanes take their turns in the order they became ready, one task per
// turn: a long queue for one printer does not starve another.
TEST(SpoolerTest, WaitingLanesTakeTurnsOneTaskEach)
{
    Journal journal;
    Door allQueued;
    {
        Spooler spooler(1);
        spooler.Submit("a", Task(journal, "a1", [&](const StopSignal&) { allQueued.WaitOpen(); }));
        spooler.Submit("a", Task(journal, "a2"));
        spooler.Submit("a", Task(journal, "a3"));
        spooler.Submit("b", Task(journal, "b1"));
        spooler.Submit("c", Task(journal, "c1"));
        allQueued.Open();
        ASSERT_TRUE(test::WaitUntil([&] { return journal.Lines().size() == 5; }, 30s));
    }
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3"}));
}

TEST(SpoolerTest, StopCancelsWaitingTasksStopsRunningOnesAndTurnsLaterOnesAway)
{
    Journal journal;
    Door started;
    Spooler spooler;
    // A printer that never reads: the task waits until the stop.
    spooler.Submit("stalled", Task(journal, "stalled 1", [&](const StopSignal& stop) {
                       started.Open();
                       stop.WaitFor(10min);
                   }));
    spooler.Submit("stalled", Task(journal, "stalled 2"));
    ASSERT_TRUE(started.WaitOpen());

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(spooler.Stop(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(spooler.Stopping().IsRequested());
    std::vector<std::string> lines = journal.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"stalled 1", "stalled 2 cancelled"}));

    spooler.Submit("other", Task(journal, "late"));
    EXPECT_TRUE(journal.Has("late cancelled"));
    EXPECT_EQ(spooler.RunningCount() + spooler.QueuedCount(), 0U);
}

TEST(SpoolerTest, StopTellsOfATaskThatIgnoresTheStop)
{
    Journal journal;
    Door started;
    Door released;
    Spooler spooler;
    spooler.Submit("stuck", Task(journal, "stuck", [&](const StopSignal&) {
                       started.Open();
                       released.WaitOpen();
                   }));
    ASSERT_TRUE(started.WaitOpen());
    EXPECT_FALSE(spooler.Stop(100ms));
    EXPECT_EQ(spooler.RunningCount(), 1U);
    released.Open();
    // The spooler goes only once its worker is done.
}
}  // namespace
}  // namespace pellora
