#include "desktop/printing/Lpr.h"

#include <algorithm>
#include <chrono>
#include <cups/cups.h>
#include <sys/socket.h>
#include <vector>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Error.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kSchedulerProbeTimeout = 1000ms;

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

// Asks for a connection to the scheduler that lpr talks to.
bool SchedulerAnswers()
{
    http_t* connection = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                      static_cast<int>(kSchedulerProbeTimeout.count()), nullptr);
    if (connection == nullptr) {
        return false;
    }
    httpClose(connection);
    return true;
}
}  // namespace

void RunLpr(std::int32_t copies, const std::string& printerName, const std::string& file, LprMode mode)
{
    std::vector<std::string> arguments{"-#" + std::to_string(copies), "-P" + PrinterNameForLpr(printerName)};
    if (mode == LprMode::Raw) {
        arguments.insert(arguments.end(), {"-o", "raw"});
    }
    arguments.push_back(file);
    // Looked up on PATH, like any command the user would type.
    const CommandResult result = RunCommand("lpr", arguments);
    if (!result.Success) {
        const std::string failure = LprFailure(result);
        throw Error(SchedulerAnswers() ? failure : printing::kSchedulerNotAnswering + failure);
    }
}
}  // namespace pellora
