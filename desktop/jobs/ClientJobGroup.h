#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jobs/ClientJob.h"

namespace pellora
{
// The members of a group message, each a view of the message without the
// member magic, when the count (at most the group limit) and every member
// length fit the message; nothing otherwise. The walk ends at the end of the
// message, so a huge count costs no more than the message is long.
std::optional<std::vector<std::string_view>> CutGroupMembers(std::string_view message);

// Several print jobs in one binary message: magic "cpjg" 2, member count N
// (signed 32-bit, least significant byte first), N members back to back, each
// a job message without its magic, then trailing bytes that are not used.
//
// IsValidJob is true once the magic matched. A count or a member length that
// is negative or points past the end of the message, or members that name
// more than kMaxGroupPrinters printers, give a group with one member that is
// not valid: the whole message is reported once and nothing of it prints. Each member keeps its own decoding error (see
// ClientJob); the members' targets are resolved in order and the first error then cancels the whole group.
class ClientJobGroup
{
public:
    // The members view the message (see ClientJob): it must outlive the group.
    explicit ClientJobGroup(std::string_view message);
    // The group keeps the message.
    explicit ClientJobGroup(std::string&& message);

    [[nodiscard]] bool IsValidJob() const noexcept { return m_isValidJob; }
    [[nodiscard]] const std::vector<ClientJob>& ClientJobs() const noexcept { return m_clientJobs; }
    // Target resolution and the router complete the members.
    [[nodiscard]] std::vector<ClientJob>& ClientJobs() noexcept { return m_clientJobs; }

private:
    void Decode(std::string_view message, const std::shared_ptr<const std::string>& owner);

    bool m_isValidJob = false;
    std::vector<ClientJob> m_clientJobs;
};
}  // namespace pellora
