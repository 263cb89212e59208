#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "desktop/router/ConnectionSet.h"
#include "desktop/spool/JobOutcome.h"
#include "desktop/spool/LastPrinter.h"
#include "desktop/spool/PrintTask.h"
#include "desktop/spool/Spooler.h"

class QString;

namespace pellora
{
class ClientJob;
class JobLog;
class SchedulerClient;
class UserInteraction;

// Answers the requests of web pages: the secure WebSocket service hands it
// every complete message, on the session's own thread. A text request gets
// exactly one reply. A binary message (a print job or job group) is admitted
// (decoded, its printers resolved, the site and the print dialog asked, its
// archives unpacked) and its jobs handed to the spooler's lanes, one lane per
// printer; the session waits until they ended. Errors are shown to the local
// user in boxes that nothing waits for, and each job's outcome is returned,
// which the page gets only when it asked for it.
//
// Any thread, several sessions at once; the questions go to the main thread
// through the user interaction, one at a time.
class RequestRouter
{
public:
    // The site lists and settings of the administrators' policy are read from
    // policyDirectory; each job's line goes to the job log when one is given.
    explicit RequestRouter(UserInteraction& interaction,
                           std::filesystem::path policyDirectory = constants::kPolicyDirectory,
                           std::shared_ptr<JobLog> log = nullptr);
    // Stops the spooler and waits for its lanes.
    ~RequestRouter();
    RequestRouter(const RequestRouter&) = delete;
    RequestRouter& operator=(const RequestRouter&) = delete;

    // "update", "get_printers" or "about"; anything else is answered "OK", a
    // failure "Error: " and its message. Any thread, several at once: it
    // touches no router state and no Qt object, and asks the scheduler over
    // the calling thread's own connection.
    static std::string TextRequestReceived(std::string_view text, const std::string& origin);

    // A print job or job group from the page at the origin, sent over the
    // given connection (the service's session number; without one, no answer
    // is remembered for the connection). Returns one outcome per job (a
    // group's in order), one for a message that is no job, once every job
    // of it ended.
    //
    // A message that is not a valid job is shown in the error box only when
    // the site is on the allow list; otherwise it is dropped with a log line,
    // so that no page can raise boxes the user never agreed to. The user's
    // answer holds for the rest of the connection: after Allow (without "don't
    // ask again") its later jobs print without a question, and a new
    // connection of the site is asked again. A connection
    // is shown at most one refusal: once the user answered Block for a site,
    // or a site on the block list was refused, the connection's later jobs
    // are refused without a question or a box. An error met while resolving
    // the printers is shown only once the site may print, and once per
    // connection unless the site is on the allow list. A refused or dropped
    // job's outcome names no printer.
    std::vector<JobOutcome> JobMessageReceived(std::string_view bytes, const std::string& origin,
                                               std::optional<std::uint64_t> connection = std::nullopt);

    // When the program closes (after the user interaction stopped asking):
    // jobs that have not started end as failed because Pellora was closed,
    // running ones are stopped. Waits at most the patience; returns false when
    // a job still runs after it.
    bool Stop(std::chrono::milliseconds patience);

private:
    enum class SiteDecision
    {
        Listed,         // on the allow list
        Allowed,        // by the user, on this connection
        Refuse,         // shown in the error box
        RefuseQuietly,  // on standard error only, at most a line a second
    };
    struct SiteVerdict
    {
        SiteDecision Decision = SiteDecision::Refuse;
        FailureReason Reason = FailureReason::None;  // why a refusal
    };

    // A job of a message after admission: it ended there, or waits for its
    // lane.
    struct AdmittedMember
    {
        std::optional<JobOutcome> Ended;
        std::optional<AdmittedJob> Ready;
        std::string Lane;
    };

    std::vector<AdmittedMember> Admit(std::string_view bytes, const std::string& origin,
                                      std::optional<std::uint64_t> connection);
    AdmittedMember AdmitJob(AdmittedJob job, SchedulerClient& scheduler);
    std::vector<JobOutcome> HandOver(std::vector<AdmittedMember> members);

    SiteVerdict DecideSite(const std::string& origin, std::optional<std::uint64_t> connection);
    // Shows what resolving the message's printers met (once per connection
    // when one is given) and returns the failure.
    JobOutcome ReportResolutionError(const std::exception_ptr& error, const std::string& origin,
                                     std::optional<std::uint64_t> unlistedConnection);
    // Shows the error box and returns the failure it reports: the box's text,
    // unless the page is given a message of its own.
    JobOutcome ShowError(const QString& text, FailureReason reason, const std::string& printer = {},
                         const std::string& pageMessage = {});
    // ShowError for a job that failed with the error; a refusal is logged
    // with the page's origin too.
    JobOutcome FailJob(const std::exception& error, const std::string& origin, const std::string& printer,
                       const QString& prefix);

    UserInteraction& m_interaction;
    // Connections whose site the user answered Block for; shown a refusal;
    // shown a resolution error while their site was not on the allow list.
    ConnectionSet m_allowedConnections;
    ConnectionSet m_blockedConnections;
    ConnectionSet m_refusalShown;
    ConnectionSet m_errorShown;
    std::filesystem::path m_policyDirectory;
    std::shared_ptr<JobLog> m_log;
    LastPrinter m_lastPrinter;
    PrintTaskContext m_taskContext;
    // Last: its lanes use everything above until it has stopped.
    Spooler m_spooler;
};
}  // namespace pellora
