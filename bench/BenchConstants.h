#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// The sizes, counts and goals of the benchmarks in one place.
namespace pellora::bench
{
using namespace std::chrono_literals;

// Every figure is taken over alternating rounds of ours and the baseline, so
// that a change in the machine's load meets both.
inline constexpr int kRounds = 3;

// Text round trip over an open session, in short blocks that alternate
// between the servers compared.
inline constexpr int kRoundTripBlocks = 60;
inline constexpr int kRoundTripsPerBlock = 50;
inline constexpr std::string_view kUpdateRequest = "update";
inline constexpr double kRoundTripGoalRatio = 1.1;
inline constexpr double kRoundTripP99GoalRatio = 1.3;

// Binary intake: one large message, cut into frames the way Chromium sends it.
inline constexpr std::size_t kLargeMessageBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kBrowserFrameBytes = 131000;
inline constexpr int kLargeMessagesPerRound = 2;
inline constexpr double kIntakeGoalRatio = 0.8;
inline constexpr double kIntakeMemoryGoalFactor = 2.0;
// A text sent after the large message; its answer shows the server has read
// the large one whole (binary messages get no answer).
inline constexpr std::string_view kFence = "fence";

// Many sessions at once against the program itself.
inline constexpr int kSessionCount = 1000;
inline constexpr int kSessionRounds = 3;
inline constexpr double kSessionLatencyGoalMs = 50;
inline constexpr double kSessionMemoryGoalMiB = 150;
inline constexpr auto kIdleWindow = 10s;
// Idle sessions must not wake the program periodically: a timer of one
// second in any thread would already give ten switches in the window.
inline constexpr long kIdleSwitchesGoal = 10;

// A raw job to a network printer, the site on the allow list.
inline constexpr std::size_t kRawJobBytes = 1024;
inline constexpr int kRawJobs = 50;
inline constexpr double kRawJobGoalMs = 5;

// Jobs through a private scheduler, each beside the same printing without the
// program; few rounds, so that the whole bench stays within minutes.
inline constexpr int kCupsRawJobs = 40;
inline constexpr double kCupsRawGoalRatio = 1.05;
inline constexpr int kPdfJobs = 30;
inline constexpr double kPdfGoalRatio = 1.1;
inline constexpr int kPictureJobs = 10;
inline constexpr int kOfficeJobs = 5;
inline constexpr double kOfficeGoalRatio = 1.1;
inline constexpr auto kPrintWait = 60s;
// The scheduler still closes the last job for some milliseconds after its
// printer got it; a job sent then waits for that, whoever sends it.
inline constexpr auto kSchedulerSettle = 100ms;

// A 1 KiB raw job to a CUPS queue while another page's job holds what it
// needs (its lane on a network printer that stopped reading, a conversion, an
// error box on the main thread), beside the same job alone. The other page's
// large job is kLargeMessageBytes.
inline constexpr double kBesideBusyGoalRatio = 1.2;
// Rounds of those that take about a second each, and of those beside a
// conversion (several seconds each).
inline constexpr int kBesideRounds = 10;
inline constexpr int kBesideConversionRounds = 5;
// Bounds the wait for the other page's job to reach that state.
inline constexpr auto kBusyWait = 60s;

// Many pages at once, each with a job for a queue of its own, beside one job.
inline constexpr int kParallelPages = 20;
inline constexpr double kParallelGoalRatio = 3;

// The main thread of the program's own parts in this process while every lane
// sends a job to a printer that stopped reading: no-ops posted to it this
// often, this many with the lanes idle and as many with all of them busy.
inline constexpr std::size_t kBusyLaneJobBytes = std::size_t{16} * 1024 * 1024;
inline constexpr auto kProbeInterval = 2ms;
inline constexpr std::size_t kProbes = 1000;
inline constexpr double kMainThreadGoalMs = 50;

// Text round trips of the program while another page's site question is open:
// that page's own reply must not come within this time.
inline constexpr auto kQuestionOpenCheck = 500ms;
inline constexpr std::string_view kAskingOriginHeader = "Origin: http://unlisted.example";

// Start-up of the program with an existing vault.
inline constexpr int kStartUps = 5;
inline constexpr double kStartUpGoalMs = 1300;
inline constexpr double kIdleMemoryGoalMiB = 40;
// Time the program has after reaching the listening state before its idle
// memory is read.
inline constexpr auto kSettleTime = 2s;
// A restart after the program ended with this many pages connected, whose
// connections then wait out their time on the port, and how long they may
// take to get there.
inline constexpr int kTimeWaitPages = 50;
inline constexpr double kRestartGoalMs = 1200;
inline constexpr auto kTimeWaitLimit = 10s;
// The first start also makes the vault (two RSA keys).
inline constexpr auto kFirstStartLimit = 120s;
inline constexpr auto kStartLimit = 30s;
inline constexpr auto kConnectPollPause = 1ms;

// The page every session claims to come from, and its key on the allow list.
inline constexpr std::string_view kOriginHeader = "Origin: http://shop.example:8080";
inline constexpr std::string_view kSiteKey = "shop.example:8080";
}  // namespace pellora::bench
