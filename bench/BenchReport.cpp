/*
 * Keeps the figures in the order they were added and renders them twice, as a fixed-width console
 * table and as JSON. An empty Unit marks a skipped figure: the table then shows just its name and
 * note, and the JSON gives null for ours. Optionals keep a missing baseline, ratio or goal verdict
 * distinct from zero or false, shown as a dash, a blank or null.
 */
#include "bench/BenchReport.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pellora::bench
{
namespace
{
// The names and notes are our own texts; escaping quotes, backslashes and
// control characters is all JSON needs from them.
std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonNumber(const std::optional<double>& value)
{
    if (!value) {
        return "null";
    }
    char text[64];
    // Six significant digits: 1234.5678 becomes 1234.57.
    std::snprintf(text, sizeof(text), "%.6g", *value);
    return text;
}

std::string Cell(const std::optional<double>& value, const char* format)
{
    if (!value) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof(text), format, *value);
    return text;
}
}  // namespace

std::optional<double> Figure::Ratio() const
{
    // No ratio without a baseline, or with one of zero, which cannot be divided by; ours 12 over a
    // baseline of 10 gives 1.2.
    if (!Baseline || *Baseline == 0) {
        return std::nullopt;
    }
    return Ours / *Baseline;
}

void BenchReport::Add(Figure figure)
{
    m_figures.push_back(std::move(figure));
}

void BenchReport::Skip(const std::string& name, const std::string& why)
{
    // Unit and GoalMet stay unset: the first marks the row as skipped, the second keeps it from
    // counting as a missed goal.
    Figure skipped;
    skipped.Name = name;
    skipped.Note = "skipped: " + why;
    m_figures.push_back(std::move(skipped));
}

void BenchReport::Print() const
{
    std::printf("%-46s %-6s %12s %12s %8s  %-24s %s\n", "figure", "unit", "ours", "baseline", "ratio", "goal", "met");
    for (const Figure& figure : m_figures) {
        if (figure.Unit.empty()) {
            std::printf("%-46s %s\n", figure.Name.c_str(), figure.Note.c_str());
            continue;
        }
        const char* met = !figure.GoalMet ? "" : (*figure.GoalMet ? "yes" : "NO");
        std::printf("%-46s %-6s %12s %12s %8s  %-24s %s\n", figure.Name.c_str(), figure.Unit.c_str(),
                    Cell(figure.Ours, "%.1f").c_str(), Cell(figure.Baseline, "%.1f").c_str(),
                    Cell(figure.Ratio(), "%.2f").c_str(), figure.Goal.c_str(), met);
        if (!figure.Note.empty()) {
            std::printf("    %s\n", figure.Note.c_str());
        }
    }
}

void BenchReport::WriteJson(const std::filesystem::path& file) const
{
    std::ofstream out(file, std::ios::trunc);
    out << "{\n  \"figures\": [";
    // Written before each entry, so commas fall between entries with none after the last, as JSON
    // requires.
    const char* separator = "\n";
    for (const Figure& figure : m_figures) {
        const bool measured = !figure.Unit.empty();
        out << separator << "    {\"name\": " << JsonString(figure.Name) << ", \"unit\": " << JsonString(figure.Unit)
            << ", \"ours\": " << JsonNumber(measured ? std::optional(figure.Ours) : std::nullopt)
            << ", \"baseline\": " << JsonNumber(figure.Baseline) << ", \"ratio\": " << JsonNumber(figure.Ratio())
            << ", \"goal\": " << JsonString(figure.Goal)
            << ", \"goal_met\": " << (figure.GoalMet ? (*figure.GoalMet ? "true" : "false") : "null")
            << ", \"note\": " << JsonString(figure.Note) << "}";
        separator = ",\n";
    }
    out << "\n  ]\n}\n";
    // A failed open or write leaves the stream in a failed state, so this one check after the last
    // write covers them all.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

bool BenchReport::AllGoalsMet() const
{
    for (const Figure& figure : m_figures) {
        if (figure.GoalMet && !*figure.GoalMet) {
            return false;
        }
    }
    return true;
}
}  // namespace pellora::bench
