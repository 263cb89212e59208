#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jobs/JobError.h"
#include "desktop/jobs/TargetSettings.h"

namespace pellora
{
// What the print data holds.
enum class PrintFileType : std::uint8_t
{
    Raw = 0,
    PrintFileGroup = 2,
};

// What to print how often: for raw data the path is empty.
struct FileCopies
{
    std::string FilePath;
    std::int32_t CopyCount = 0;

    bool operator==(const FileCopies&) const = default;
};

// One print job decoded from a binary message: magic "cpj" 2, print data
// length A and body length B (signed 32-bit, least significant byte first),
// A bytes of print data, B - A bytes of settings, trailing bytes that are not
// used. Decoding reads the message alone: it never asks for the printers.
//
// A malformed message is not an error but a job whose IsValidJob is false:
// wrong magic, a message too short for its lengths, negative lengths, B below
// A, or a settings block that names no valid target.
//
// A copies prefix or a target field that is not an integer is an error
// (ConversionError), but decoding keeps it rather than throwing it: the
// target is resolved first (see printing/TargetResolution.h), and a job for a
// printer that is not installed is invalid whatever its print data holds.
// ThrowDecodingError raises it then. A job that met such an error holds no
// print data and no copies.
//
// A file group (zip print data) is only recognised here, not unpacked: the
// archive must not reach the disk before the site may print. Until the group
// is unpacked (SetFileGroupContents), Copies and PrintFileGroupDirectory stay
// empty.
//
// The print data is not copied: it is a view into the message, which can be
// hundreds of megabytes. A job decoded from a view needs the message for as
// long as it lives (the router's jobs live while their message is handled); a
// job decoded from a string it is handed owns that string.
class ClientJob
{
public:
    // Decodes a whole job message; the message must outlive the job.
    explicit ClientJob(std::string_view message);
    // Decodes a whole job message and keeps it.
    explicit ClientJob(std::string&& message);

    // Decodes a member of a job group: a job message without its magic, in a
    // message that the owner keeps (or the caller, when there is no owner).
    static ClientJob FromGroupMember(std::string_view member, std::shared_ptr<const std::string> owner = nullptr);

    [[nodiscard]] std::string_view PrintData() const noexcept { return m_printData; }
    [[nodiscard]] bool IsValidJob() const noexcept { return m_isValidJob; }
    [[nodiscard]] PrintFileType FileType() const noexcept { return m_fileType; }
    [[nodiscard]] const std::vector<FileCopies>& Copies() const noexcept { return m_copies; }
    [[nodiscard]] const std::string& PrintFileGroupDirectory() const noexcept { return m_printFileGroupDirectory; }

    // The error decoding met, kept until the target is resolved.
    [[nodiscard]] bool HasDecodingError() const noexcept { return static_cast<bool>(m_decodingError); }
    // Throws the error decoding met; does nothing when it met none.
    void ThrowDecodingError() const;

    [[nodiscard]] const PrinterTarget& Target() const noexcept { return m_target; }
    [[nodiscard]] std::int32_t InstalledPrinterIndex() const noexcept { return m_target.InstalledPrinterIndex; }
    [[nodiscard]] const std::string& InstalledPrinterName() const noexcept { return m_target.InstalledPrinterName; }
    [[nodiscard]] const std::string& NetworkPrinterDNSName() const noexcept { return m_target.NetworkPrinterDNSName; }
    [[nodiscard]] const std::string& NetworkPrinterIPAddr() const noexcept { return m_target.NetworkPrinterIPAddr; }
    [[nodiscard]] std::int32_t NetworkPrinterPort() const noexcept { return m_target.NetworkPrinterPort; }
    [[nodiscard]] const std::string& ParallelPrinterPort() const noexcept { return m_target.ParallelPrinterPort; }
    [[nodiscard]] const std::string& SerialPrinterSerialPort() const noexcept
    {
        return m_target.SerialPrinterSerialPort;
    }
    [[nodiscard]] std::int32_t SerialPrinterBaudRate() const noexcept { return m_target.SerialPrinterBaudRate; }
    [[nodiscard]] std::int32_t SerialPrinterDataBits() const noexcept { return m_target.SerialPrinterDataBits; }
    [[nodiscard]] std::int32_t SerialPrinterFlowControl() const noexcept { return m_target.SerialPrinterFlowControl; }
    [[nodiscard]] std::int32_t SerialPrinterParity() const noexcept { return m_target.SerialPrinterParity; }
    [[nodiscard]] std::int32_t SerialPrinterStopBits() const noexcept { return m_target.SerialPrinterStopBits; }

    // The default printer the target resolved to, or the one chosen in the
    // print dialog: its position in the printer list (-1 for the system
    // default) and its name. A named installed printer keeps the name it
    // came with.
    void SetInstalledPrinter(std::int32_t index, std::string name);

    // Makes the job invalid, as if its message had been malformed: for a
    // printer that is not installed, with the reason the page is told.
    // Everything decoded is dropped, the decoding error too.
    void Invalidate(FailureReason reason) noexcept;
    // Why the job is invalid: InvalidMessage unless Invalidate said otherwise.
    [[nodiscard]] FailureReason InvalidReason() const noexcept { return m_invalidReason; }

    // Records where a file group was unpacked and the files to print.
    void SetFileGroupContents(std::string directory, std::vector<FileCopies> copies);

private:
    ClientJob() = default;
    // Decodes what follows the magic: the two lengths, the body and the
    // trailing bytes.
    void DecodeBody(std::string_view afterMagic);
    void DecodePrintData(std::string_view region);

    std::shared_ptr<const std::string> m_message;  // the message, when the job keeps it
    std::string_view m_printData;                  // into the message
    bool m_isValidJob = false;
    PrinterTarget m_target;
    PrintFileType m_fileType = PrintFileType::Raw;
    std::vector<FileCopies> m_copies;
    std::string m_printFileGroupDirectory;
    std::exception_ptr m_decodingError;
    FailureReason m_invalidReason = FailureReason::InvalidMessage;
};
}  // namespace pellora
