#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora
{
class PrinterLayer;

// Where a job goes; the value is the first byte of the settings block.
enum class ClientPrinter : std::uint8_t
{
    Default = 0,
    Installed = 1,
    Parallel = 2,
    Serial = 3,
    Network = 4,
    Dialog = 5,
};

// What the print data holds. The decoder never produces PrintFile; it is
// printed like PrintFileGroup.
enum class PrintFileType : std::uint8_t
{
    Raw = 0,
    PrintFile = 1,
    PrintFileGroup = 2,
};

// What to print how often: for raw data the path is empty.
struct FileCopiesTuple
{
    std::string FilePath;
    std::int32_t CopyCount = 0;

    bool operator==(const FileCopiesTuple&) const = default;
};
using FileCopiesTupleArray = std::vector<FileCopiesTuple>;

// The target named by a job's settings block.
struct PrinterTarget
{
    ClientPrinter ClientPrinterType = ClientPrinter::Default;
    // Position in the printer list; -1 for the system default, 0 for targets
    // that name no installed printer.
    std::int32_t InstalledPrinterIndex = 0;
    std::string InstalledPrinterName;
    // A network printer has either a host name or an IP address, never both.
    std::string NetworkPrinterDNSName;
    std::string NetworkPrinterIPAddr;
    std::int32_t NetworkPrinterPort = 0;
    std::string ParallelPrinterPort;
    std::string SerialPrinterSerialPort;  // not carried by the message
    std::int32_t SerialPrinterBaudRate = 0;
    std::int32_t SerialPrinterDataBits = 0;
    std::int32_t SerialPrinterFlowControl = 0;
    std::int32_t SerialPrinterParity = 0;
    std::int32_t SerialPrinterStopBits = 0;

    bool operator==(const PrinterTarget&) const = default;
};

// One print job decoded from a binary message: magic "cpj" 2, print data
// length A and body length B (signed 32-bit, least significant byte first),
// A bytes of print data, B - A bytes of settings, trailing bytes that are not
// used.
//
// A malformed message is not an error but a job whose IsValidJob is false:
// wrong magic, a message too short for its lengths, negative lengths, B below
// A, or a settings block that names no valid target. Decoding throws Error for
// a copies prefix or a target field that is not an integer
// (ConversionError), and passes on the printer layer's errors.
//
// A file group (zip print data) is only recognised here, not unpacked: the
// archive must not reach the disk before the site may print. Until the group
// is unpacked (SetFileGroupContents), Copies and PrintFileGroupDirectory stay
// empty.
class ClientJob
{
public:
    // Decodes a whole job message. The Default target selects the system
    // default printer in the printer layer; the Installed target looks its
    // name up in the printer list.
    ClientJob(std::string_view message, PrinterLayer& printers);

    // Decodes a member of a job group: a job message without its magic.
    static ClientJob FromGroupMember(std::string_view member, PrinterLayer& printers);

    [[nodiscard]] const std::string& PrintData() const noexcept { return m_printData; }
    [[nodiscard]] bool IsValidJob() const noexcept { return m_isValidJob; }
    [[nodiscard]] PrintFileType FileType() const noexcept { return m_fileType; }
    [[nodiscard]] const FileCopiesTupleArray& Copies() const noexcept { return m_copies; }
    [[nodiscard]] const std::string& PrintFileGroupDirectory() const noexcept { return m_printFileGroupDirectory; }

    [[nodiscard]] const PrinterTarget& Target() const noexcept { return m_target; }
    [[nodiscard]] ClientPrinter ClientPrinterType() const noexcept { return m_target.ClientPrinterType; }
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

    // The printer chosen in the print dialog for the Dialog target.
    void SetInstalledPrinterIndex(std::int32_t index) noexcept { m_target.InstalledPrinterIndex = index; }
    void SetInstalledPrinterName(std::string name) { m_target.InstalledPrinterName = std::move(name); }

    // Records where a file group was unpacked and the files to print.
    void SetFileGroupContents(std::string directory, FileCopiesTupleArray copies);

private:
    ClientJob() = default;
    // Decodes what follows the magic: the two lengths, the body and the
    // trailing bytes.
    void DecodeBody(std::string_view afterMagic, PrinterLayer& printers);
    void DecodePrintData(std::string_view region);

    std::string m_printData;
    bool m_isValidJob = false;
    PrinterTarget m_target;
    PrintFileType m_fileType = PrintFileType::Raw;
    FileCopiesTupleArray m_copies;
    std::string m_printFileGroupDirectory;
};
}  // namespace pellora
