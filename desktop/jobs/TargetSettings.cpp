/*
 * Decodes a settings block into a PrinterTarget: the first byte picks the kind, and the rest is
 * kept as text or split into items for that kind. Failure takes two ways out: a wrong shape
 * returns nullopt, while a non-integer item throws from ParseInteger through DecodeTargetSettings
 * to its caller.
 */
#include "desktop/jobs/TargetSettings.h"

#include <vector>

#include "common/Ascii.h"
#include "desktop/jobs/ItemSplitter.h"
#include "desktop/jobs/JobConstants.h"

namespace pellora
{
namespace
{
// The count is checked before any item is indexed. A throw midway leaves the target half filled,
// which does no harm as it is a local of DecodeTargetSettings and is dropped.
bool DecodeSerial(std::string_view text, PrinterTarget& target)
{
    const std::vector<std::string> items = SplitItems(text, jobs::kTargetItemSeparator);
    if (items.size() != jobs::kSerialItemCount) {
        return false;
    }
    target.SerialPrinterBaudRate = ascii::ParseInteger(items[0]);
    target.SerialPrinterDataBits = ascii::ParseInteger(items[1]);
    target.SerialPrinterFlowControl = ascii::ParseInteger(items[2]);
    target.SerialPrinterParity = ascii::ParseInteger(items[3]);
    target.SerialPrinterStopBits = ascii::ParseInteger(items[4]);
    return true;
}

// For example "|ADDRESS|9100" sets the address and "host|ADDRESS|9100" only the host name; both
// set port 9100.
bool DecodeNetwork(std::string_view text, PrinterTarget& target)
{
    const std::vector<std::string> items = SplitItems(text, jobs::kTargetItemSeparator);
    if (items.size() != jobs::kNetworkItemCount) {
        return false;
    }
    // The host name wins; the address is kept only when no name was given.
    if (!items[0].empty()) {
        target.NetworkPrinterDNSName = items[0];
    } else {
        target.NetworkPrinterIPAddr = items[1];
    }
    target.NetworkPrinterPort = ascii::ParseInteger(items[2]);
    return true;
}
}  // namespace

std::optional<PrinterTarget> DecodeTargetSettings(std::string_view block)
{
    if (block.empty()) {
        return std::nullopt;
    }
    const auto kind = static_cast<unsigned char>(block.front());
    const std::string_view text = block.substr(1);
    PrinterTarget target;
    // The enumeration has a fixed underlying type, so any byte can be cast; unknown kinds end in
    // the default case.
    target.Kind = static_cast<TargetKind>(kind);
    bool valid = false;
    switch (target.Kind) {
    case TargetKind::Default:
        // The system default printer is looked up when the target is resolved.
        valid = true;
        break;
    case TargetKind::Installed:
        // Any text is accepted, even an empty one, since names are not checked until the target is
        // resolved.
        target.InstalledPrinterName = std::string(text);
        valid = true;
        break;
    case TargetKind::Parallel:
        // Only the length counts here: "LPT1" passes and "LPT" does not.
        valid = text.size() >= jobs::kMinParallelPortLength;
        if (valid) {
            target.ParallelPrinterPort = std::string(text);
        }
        break;
    case TargetKind::Serial:
        valid = DecodeSerial(text, target);
        break;
    case TargetKind::Network:
        valid = DecodeNetwork(text, target);
        break;
    case TargetKind::Dialog:
        // The user picks the printer just before printing.
        valid = true;
        break;
    default:
        break;
    }
    if (!valid) {
        return std::nullopt;
    }
    return target;
}
}  // namespace pellora
