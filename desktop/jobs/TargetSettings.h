#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora
{
// Where a job goes; the value is the first byte of the settings block.
enum class TargetKind : std::uint8_t
{
    Default = 0,
    Installed = 1,
    Parallel = 2,
    Serial = 3,
    Network = 4,
    Dialog = 5,
};

// The target named by a job's settings block. Decoding fills in what the
// message says; the installed printer (index and name) is only known once the
// target is resolved against the printer list, or once the user chose one in
// the print dialog.
struct PrinterTarget
{
    TargetKind Kind = TargetKind::Default;
    // Position in the printer list, -1 for the system default; 0 until
    // resolved and for targets that name no installed printer.
    std::int32_t InstalledPrinterIndex = 0;
    // For the Installed kind the name exactly as the message gives it; for
    // the Default and Dialog kinds empty until resolved.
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

// Decodes a job's settings block: the printer kind byte, then the target text
// taken byte for byte. Gives nothing when the block names no valid target (an
// empty block, an unknown kind, a parallel port text shorter than four bytes,
// the wrong number of serial or network items). Whether an installed printer
// exists is not decided here but when the target is resolved. An item that
// should be an integer and is not one throws ConversionError.
std::optional<PrinterTarget> DecodeTargetSettings(std::string_view block);
}  // namespace pellora
