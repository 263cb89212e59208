#include "desktop/printing/Lpr.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/SchedulerConnection.h"

namespace pellora
{
namespace
{
// lpr takes printer names without spaces; CUPS names its queues with "_" for
// them.
std::string PrinterNameForLpr(std::string name)
{
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// lpr says itself why it failed ("lpr: Error - The printer or class does not
// exist."); without a word from it, the exit status has to do.
std::string LprFailure(const CommandResult& result)
{
    std::string message = std::string(ascii::Trim(result.ErrorOutput));
    if (message.empty()) {
        message = std::string(ascii::Trim(result.Output));
    }
    if (!message.empty()) {
        return message;
    }
    if (result.ExitStatus < 0) {
        return printing::kLprNotRun;
    }
    return printing::kLprFailed + std::to_string(result.ExitStatus);
}

// Whether a connection to the scheduler that lpr talks to can be made.
bool SchedulerAnswers(const StopSignal& stop)
{
    SchedulerConnection connection(&stop);
    try {
        return connection.Begin() != nullptr;
    } catch (const JobCancelled&) {
        throw;
    } catch (const Error&) {
        return false;  // it accepts, but does not let us connect in time
    }
}

// The scheduler's limit, and more for a large file: lpr sends all of it to
// the scheduler before it returns.
std::chrono::milliseconds LprTimeLimit(const std::string& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const auto perMiB = static_cast<std::uintmax_t>(std::chrono::milliseconds(printing::kTimePerMiB).count());
    const auto extra = error ? 0 : static_cast<std::int64_t>(size * perMiB / printing::kBytesPerMiB);
    return printing::kSchedulerTimeLimit + std::chrono::milliseconds(extra);
}
}  // namespace

void RunLpr(std::int32_t copies, const std::string& printerName, const std::string& file, LprMode mode,
            const StopSignal& stop)
{
    ThrowIfStopped(stop);
    std::vector<std::string> arguments{"-#" + std::to_string(copies), "-P" + PrinterNameForLpr(printerName)};
    if (mode == LprMode::Raw) {
        arguments.insert(arguments.end(), {"-o", "raw"});
    }
    arguments.push_back(file);
    // Looked up on PATH, like any command the user would type.
    const CommandResult result = RunCommand("lpr", arguments, LprTimeLimit(file), &stop);
    if (result.Cancelled) {
        throw JobCancelled();
    }
    if (result.TimedOut) {
        throw JobError(FailureReason::SchedulerUnavailable, printing::kSchedulerTimedOut);
    }
    if (!result.Success) {
        const std::string failure = LprFailure(result);
        if (!SchedulerAnswers(stop)) {
            throw JobError(FailureReason::SchedulerUnavailable, printing::kSchedulerNotAnswering + failure);
        }
        throw JobError(FailureReason::PrintFailed, failure);
    }
}
}  // namespace pellora
