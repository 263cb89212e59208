/*
 * Decodes a client's message into a print job: magic, two lengths, print data, then target
 * settings. The constructors check the magic and FromGroupMember takes a member without it; both
 * hand the rest to DecodeBody, which cuts out the parts and calls DecodePrintData. Errors thrown
 * while decoding are stored, and ThrowDecodingError raises them when the caller asks.
 */
#include "desktop/jobs/ClientJob.h"

#include <cstdint>
#include <optional>

#include "common/Ascii.h"
#include "common/Error.h"
#include "desktop/jobs/JobConstants.h"
#include "desktop/jobs/LengthField.h"

namespace pellora
{
namespace
{
std::int32_t ReadLength(std::string_view bytes, std::size_t offset)
{
    return ReadInt32LittleEndian(bytes.substr(offset, jobs::kLengthFieldSize));
}
}  // namespace

ClientJob::ClientJob(std::string_view message)
{
    if (!message.starts_with(jobs::kJobMagic)) {
        return;
    }
    DecodeBody(message.substr(jobs::kJobMagic.size()));
}

// Starts as an invalid job by delegating with an empty message, then decodes the string after it
// has reached its final place, so that the decoded parts refer to the copy m_message keeps alive.
ClientJob::ClientJob(std::string&& message) : ClientJob(std::string_view())
{
    auto kept = std::make_shared<const std::string>(std::move(message));
    *this = ClientJob(std::string_view(*kept));
    // Set after the assignment above, which replaces the whole object.
    if (m_isValidJob) {
        m_message = std::move(kept);
    }
}

ClientJob ClientJob::FromGroupMember(std::string_view member, std::shared_ptr<const std::string> owner)
{
    ClientJob job;
    job.DecodeBody(member);
    // An invalid job does not hold on to the owner's bytes.
    if (job.m_isValidJob) {
        job.m_message = std::move(owner);
    }
    return job;
}

void ClientJob::ThrowDecodingError() const
{
    if (m_decodingError) {
        std::rethrow_exception(m_decodingError);
    }
}

void ClientJob::SetInstalledPrinter(std::int32_t index, std::string name)
{
    m_target.InstalledPrinterIndex = index;
    m_target.InstalledPrinterName = std::move(name);
}

void ClientJob::Invalidate(FailureReason reason) noexcept
{
    *this = ClientJob();
    // Must follow the reset, which would overwrite it.
    m_invalidReason = reason;
}

void ClientJob::SetFileGroupContents(std::string directory, std::vector<FileCopies> copies)
{
    m_printFileGroupDirectory = std::move(directory);
    m_copies = std::move(copies);
}

void ClientJob::DecodeBody(std::string_view afterMagic)
{
    // Every length is checked against the message before anything is cut, so
    // a short or lying message is an invalid job and never read beyond.
    if (afterMagic.size() < jobs::kMemberLengthsSize) {
        return;
    }
    const std::int32_t printDataLength = ReadLength(afterMagic, 0);
    const std::int32_t bodyLength = ReadLength(afterMagic, jobs::kLengthFieldSize);
    const std::string_view body = afterMagic.substr(jobs::kMemberLengthsSize);
    // bodyLength counts print data and settings together: 10 and 14 mean 10 bytes of data, then 4
    // of settings. Bytes beyond bodyLength are ignored. Once past this check both lengths are
    // non-negative, as the casts below need.
    if (printDataLength < 0 || bodyLength < printDataLength || static_cast<std::size_t>(bodyLength) > body.size()) {
        return;
    }
    const auto dataSize = static_cast<std::size_t>(printDataLength);
    const auto settingsSize = static_cast<std::size_t>(bodyLength) - dataSize;

    try {
        std::optional<PrinterTarget> target = DecodeTargetSettings(body.substr(dataSize, settingsSize));
        if (!target) {
            return;
        }
        m_target = std::move(*target);
        // Set before the print data is decoded: a bad copy count leaves a valid job with a stored
        // error, while an error in the settings leaves it invalid.
        m_isValidJob = true;
        DecodePrintData(body.substr(0, dataSize));
    } catch (const Error&) {
        m_decodingError = std::current_exception();
    }
}

void ClientJob::DecodePrintData(std::string_view region)
{
    if (region.starts_with(jobs::kZipSignature)) {
        // The copies stay unset here; SetFileGroupContents supplies them.
        m_fileType = PrintFileType::PrintFileGroup;
        m_printData = region;
        return;
    }
    m_fileType = PrintFileType::Raw;
    if (!region.starts_with(jobs::kCopiesPrefix)) {
        m_copies = {{std::string(), 1}};
        m_printData = region;
        return;
    }
    std::size_t position = jobs::kCopiesPrefix.size();
    while (position < region.size() && ascii::IsDigit(region[position])) {
        ++position;
    }
    const std::string_view digits = region.substr(jobs::kCopiesPrefix.size(), position - jobs::kCopiesPrefix.size());
    // No digits, or too many for a 32-bit count: ConversionError.
    const std::int32_t copies = ascii::ParseInteger(digits);
    // The separator is optional. Prefix, "12", separator and data give 12 copies; without the
    // separator the data begins right after the digits.
    if (position < region.size() && region[position] == jobs::kCopiesSeparator) {
        ++position;
    }
    m_copies = {{std::string(), copies}};
    m_printData = region.substr(position);
}
}  // namespace pellora
