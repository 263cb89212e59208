#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// The program's one view of the machine's CUPS printers: the printer list
// (the system default first, then the others in CUPS order, no instances) and
// the current printer that printing goes to. An object runs on the main
// thread only; the list alone may be read on any thread.
class PrinterLayer
{
public:
    // Reads the destinations from CUPS afresh, so the list is always current.
    // Any thread, several at once: libcups keeps one scheduler connection per
    // thread.
    [[nodiscard]] static std::vector<std::string> Printers();

    // Any thread: whether the scheduler knows the printer by exactly this name
    // (byte for byte; an instance is no printer). Asks for this one printer
    // only, not the whole list.
    [[nodiscard]] static bool IsInstalled(std::string_view name);

    // Any thread: true only when the scheduler answered and knows no printer
    // by exactly this name; false also when it could not be asked.
    [[nodiscard]] static bool IsMissing(std::string_view name);

    // Makes the printer at the index current; -1 selects the system default,
    // which is entry 0. Throws Error "No printers defined!", "Printer index out
    // of range!" or "Unable to set default printer!".
    void SelectPrinter(int index);

    // Empty while none is selected.
    [[nodiscard]] const std::string& CurrentPrinterName() const noexcept { return m_currentName; }

    // The current printer's position in the list; -1 while none is selected
    // or when it is no longer listed. After a selection by name the list is
    // read here, the first time it is asked for.
    [[nodiscard]] int CurrentPrinterIndex() const;

    // Makes a printer current that was checked moments ago (a job's own),
    // without asking the scheduler again.
    void SetCurrentPrinter(std::string name);

    // Makes the named printer current (names compared byte for byte);
    // returns false, changing nothing, when it is not in the list.
    bool SelectPrinterNamed(std::string_view name);

private:
    std::string m_currentName;
    // Unknown (empty) after a selection by name until asked for.
    mutable std::optional<int> m_currentIndex = -1;
};
}  // namespace pellora
