#include "desktop/jobs/JobSummary.h"

#include <cstdint>

#include "common/Ascii.h"
#include "desktop/jobs/JobConstants.h"
#include "desktop/jobs/LengthField.h"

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
    switch (kind) {
    case 0:
        return "default";
    case 1:
        return "printer " + std::string(text);
    case 4:
        return "network " + std::string(text);
    case 5:
        return "dialog";
    default:
        return "kind " + std::to_string(kind) + " " + std::string(text);
    }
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
    const std::int32_t dataLength = BytesToInteger(afterMagic.substr(0, jobs::kLengthFieldSize));
    const std::int32_t bodyLength = BytesToInteger(afterMagic.substr(jobs::kLengthFieldSize, jobs::kLengthFieldSize));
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
    if (!message.starts_with(jobs::kGroupMagic) || message.size() < jobs::kGroupHeaderSize) {
        return {JobSummary{}};
    }
    const std::int32_t count = BytesToInteger(message.substr(jobs::kGroupMagic.size(), jobs::kLengthFieldSize));
    std::vector<JobSummary> summaries;
    std::string_view rest = message.substr(jobs::kGroupHeaderSize);
    // Each member takes at least its two lengths, so the walk ends with the message.
    for (std::int32_t member = 0; member < count; ++member) {
        JobSummary summary;
        if (!SummariseBody(rest, summary, size)) {
            return {JobSummary{}};
        }
        summaries.push_back(std::move(summary));
        rest.remove_prefix(size);
    }
    return summaries.empty() ? std::vector<JobSummary>{JobSummary{}} : summaries;
}
}  // namespace pellora
