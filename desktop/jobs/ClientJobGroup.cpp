/*
 * Cuts a group message into member views by their length fields, then turns each view into a
 * ClientJob. Both constructors end in Decode, which checks the magic and has CutGroupMembers walk
 * all the lengths before any member is decoded. Decode then counts the distinct printers the
 * members name. A failed walk or too many printers leaves one invalid job in place of the members,
 * while the group itself still counts as valid.
 */
#include "desktop/jobs/ClientJobGroup.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "desktop/jobs/JobConstants.h"
#include "desktop/jobs/LengthField.h"

namespace pellora
{
// Expects the caller to have checked the magic; here its bytes are only skipped. A count of 0
// gives an empty list rather than nullopt, so such a group has no jobs.
std::optional<std::vector<std::string_view>> CutGroupMembers(std::string_view message)
{
    if (message.size() < jobs::kGroupHeaderSize) {
        return std::nullopt;
    }
    const std::int32_t count = ReadInt32LittleEndian(message.substr(jobs::kGroupMagic.size(), jobs::kLengthFieldSize));
    if (count < 0 || count > jobs::kMaxGroupMembers) {
        return std::nullopt;
    }
    std::vector<std::string_view> members;
    std::string_view rest = message.substr(jobs::kGroupHeaderSize);
    for (std::int32_t i = 0; i < count; ++i) {
        if (rest.size() < jobs::kMemberLengthsSize) {
            return std::nullopt;
        }
        // Only the second length is read, since it covers print data and settings together: a body
        // length of 10 makes a member of 18 bytes. The first length is left to the job's own
        // decoding.
        const std::int32_t bodyLength =
            ReadInt32LittleEndian(rest.substr(jobs::kLengthFieldSize, jobs::kLengthFieldSize));
        // The size check above keeps this subtraction from wrapping, and the sign test comes
        // before the cast, which would turn a negative length into a huge one.
        if (bodyLength < 0 || static_cast<std::size_t>(bodyLength) > rest.size() - jobs::kMemberLengthsSize) {
            return std::nullopt;
        }
        const std::size_t memberSize = jobs::kMemberLengthsSize + static_cast<std::size_t>(bodyLength);
        members.push_back(rest.substr(0, memberSize));
        rest.remove_prefix(memberSize);
    }
    return members;
}

namespace
{
// The printer a member names by itself (an installed printer or a network
// address), told apart by kind; empty for any other member.
std::string PrinterNamed(const ClientJob& job)
{
    if (!job.IsValidJob()) {
        return {};
    }
    switch (job.Target().Kind) {
    case TargetKind::Installed:
        return "printer " + job.InstalledPrinterName();
    case TargetKind::Network:
        return "network " + job.NetworkPrinterDNSName() + "|" + job.NetworkPrinterIPAddr() + "|" +
               std::to_string(job.NetworkPrinterPort());
    case TargetKind::Default:
    case TargetKind::Dialog:
    case TargetKind::Parallel:
    case TargetKind::Serial:
        break;
    }
    return {};
}
}  // namespace

ClientJobGroup::ClientJobGroup(std::string_view message)
{
    Decode(message, nullptr);
}

ClientJobGroup::ClientJobGroup(std::string&& message)
{
    // The string moves to its final place before any view is taken, because moving a short string
    // can relocate its characters.
    const auto kept = std::make_shared<const std::string>(std::move(message));
    Decode(*kept, kept);
}

void ClientJobGroup::Decode(std::string_view message, const std::shared_ptr<const std::string>& owner)
{
    if (!message.starts_with(jobs::kGroupMagic)) {
        return;
    }
    m_isValidJob = true;
    const std::optional<std::vector<std::string_view>> members = CutGroupMembers(message);
    if (!members) {
        // Decoded from nothing, so it is not valid; the router reports it.
        m_clientJobs.push_back(ClientJob(std::string_view()));
        return;
    }
    m_clientJobs.reserve(members->size());
    // A set, so members that name the same printer count once: 100 jobs for one printer are one
    // entry, and it takes 65 different ones to pass the limit of 64.
    std::set<std::string> printers;
    for (const std::string_view member : *members) {
        m_clientJobs.push_back(ClientJob::FromGroupMember(member, owner));
        if (const std::string printer = PrinterNamed(m_clientJobs.back()); !printer.empty()) {
            printers.insert(printer);
        }
    }
    if (printers.size() > jobs::kMaxGroupPrinters) {
        m_clientJobs.assign(1, ClientJob(std::string_view()));
    }
}
}  // namespace pellora
