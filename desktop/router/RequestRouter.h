#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/router/BlockedConnections.h"
#include "desktop/spool/JobOutcome.h"

class QString;

namespace pellora
{
class ClientJob;
class UserInteraction;

// Answers the requests of web pages: the secure WebSocket service hands it
// every complete message. A text request gets exactly one reply, on the
// session's own thread; a binary message (a print job or job group) comes on
// the main thread, one at a time, shows its errors to the local user and
// reports each job's outcome, which the page gets only when it asked for it.
class RequestRouter
{
public:
    // The site lists and settings of the administrators' policy are read from
    // policyDirectory.
    explicit RequestRouter(UserInteraction& interaction,
                           std::filesystem::path policyDirectory = constants::kPolicyDirectory);

    // "update", "get_printers" or "about"; anything else is answered "OK", a
    // failure "Error: " and its message. Any thread, several at once: it
    // touches no router state and no Qt object, and asks the scheduler over
    // the calling thread's own connection.
    static std::string TextRequestReceived(std::string_view text, const std::string& origin);

    // A print job or job group from the page at the origin, sent over the
    // given connection (the service's session number; without one, no answer
    // is remembered for the connection). Returns one outcome per job (a
    // group's in order), one for a message that is no job.
    //
    // A message that is not a valid job is shown in the error box only when
    // the site is on the allow list; otherwise it is dropped with a log line,
    // so that no page can raise boxes the user never agreed to. Once the user
    // answered Block for a site, the connection's later jobs are refused
    // without a question or a box.
    std::vector<JobOutcome> JobMessageReceived(std::string_view bytes, const std::string& origin,
                                               std::optional<std::uint64_t> connection = std::nullopt);

private:
    enum class SiteDecision
    {
        Print,
        Refuse,         // shown in the error box
        RefuseQuietly,  // logged only
    };

    SiteDecision DecideSite(const std::string& origin, std::optional<std::uint64_t> connection);
    JobOutcome PrintClientJob(ClientJob& job, const std::string& origin);
    // Shows the error box and returns the failure it reports.
    JobOutcome ShowError(const QString& text, const std::string& printer = {});
    // ShowError for a job that failed with the error; a refusal is logged
    // with the page's origin too.
    JobOutcome FailJob(const std::exception& error, const std::string& origin, const std::string& printer,
                       const QString& prefix);

    UserInteraction& m_interaction;
    PrinterLayer m_printers;
    BlockedConnections m_blockedConnections;
    std::filesystem::path m_policyDirectory;
};
}  // namespace pellora
