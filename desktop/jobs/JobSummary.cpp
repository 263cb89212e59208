#include "desktop/jobs/JobSummary.h"

#include <cstdint>
#include <optional>

#include "common/Ascii.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/JobConstants.h"
#include "desktop/jobs/LengthField.h"
#include "desktop/jobs/TargetSettings.h"

namespace pellora
{
namespace
{
// A page chooses the target text; the log keeps no more of it than a person
// can read.
constexpr std::size_t kMaxTargetText = 256;
constexpr std::size_t kMaxCopiesDigits = 10;

std::string TargetText(std::string_view settings)
{
    if (settings.empty()) {
        return {};
    }
    const auto kind = static_cast<unsigned char>(settings.front());
    const std::string_view text = settings.substr(1, kMaxTargetText);
    switch (static_cast<TargetKind>(kind)) {
    case TargetKind::Default:
        return "default";
    case TargetKind::Installed:
        return "printer " + std::string(text);
    case TargetKind::Network:
        return "network " + std::string(text);
    case TargetKind::Dialog:
        return "dialog";
    case TargetKind::Parallel:
    case TargetKind::Serial:
        break;
    }
    return "kind " + std::to_string(kind) + " " + std::string(text);
}

std::string CopiesText(std::string_view data)
{
    if (data.starts_with(jobs::kZipSignature)) {
        return "files";
    }
    if (!data.starts_with(jobs::kCopiesPrefix)) {
        return "1";
    }
    std::string digits;
    for (std::size_t i = jobs::kCopiesPrefix.size(); i < data.size() && ascii::IsDigit(data[i]); ++i) {
        if (digits.size() == kMaxCopiesDigits) {
            break;
        }
        digits += data[i];
    }
    return digits;
}

// One job without its magic: the two lengths and the body. Sets `size` to the
// bytes the job takes in the message; false when its lengths do not fit.
bool SummariseBody(std::string_view afterMagic, JobSummary& summary, std::size_t& size)
{
    if (afterMagic.size() < jobs::kMemberLengthsSize) {
        return false;
    }
    const std::int32_t dataLength = ReadInt32LittleEndian(afterMagic.substr(0, jobs::kLengthFieldSize));
    const std::int32_t bodyLength =
        ReadInt32LittleEndian(afterMagic.substr(jobs::kLengthFieldSize, jobs::kLengthFieldSize));
    const std::string_view body = afterMagic.substr(jobs::kMemberLengthsSize);
    if (dataLength < 0 || bodyLength < dataLength || static_cast<std::size_t>(bodyLength) > body.size()) {
        return false;
    }
    const auto dataSize = static_cast<std::size_t>(dataLength);
    summary.Bytes = dataSize;
    summary.Copies = CopiesText(body.substr(0, dataSize));
    summary.Target = TargetText(body.substr(dataSize, static_cast<std::size_t>(bodyLength) - dataSize));
    size = jobs::kMemberLengthsSize + static_cast<std::size_t>(bodyLength);
    return true;
}
}  // namespace

std::vector<JobSummary> SummariseJobMessage(std::string_view message)
{
    std::size_t size = 0;
    if (message.starts_with(jobs::kJobMagic)) {
        JobSummary summary;
        if (!SummariseBody(message.substr(jobs::kJobMagic.size()), summary, size)) {
            return {JobSummary{}};
        }
        return {summary};
    }
    // The group's own walk, so that the log never summarises more members
    // than the group decoder accepts.
    const std::optional<std::vector<std::string_view>> members =
        message.starts_with(jobs::kGroupMagic) ? CutGroupMembers(message) : std::nullopt;
    if (!members || members->empty()) {
        return {JobSummary{}};
    }
    std::vector<JobSummary> summaries(members->size());
    for (std::size_t member = 0; member < members->size(); ++member) {
        if (!SummariseBody((*members)[member], summaries[member], size)) {
            return {JobSummary{}};
        }
    }
    return summaries;
}
}  // namespace pellora
