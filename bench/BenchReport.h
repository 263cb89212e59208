#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellora::bench
{
// One figure: ours, the baseline's when there is one, and the goal it is held
// to. Ratio is ours over the baseline.
struct Figure
{
    std::string Name;
    std::string Unit;
    double Ours = 0;
    std::optional<double> Baseline;
    std::string Goal;
    std::optional<bool> GoalMet;
    std::string Note;

    [[nodiscard]] std::optional<double> Ratio() const;
};

// Collects the figures of a run, prints them as a table and writes them as JSON.
class BenchReport
{
public:
    void Add(Figure figure);
    void Skip(const std::string& name, const std::string& why);

    void Print() const;
    void WriteJson(const std::filesystem::path& file) const;

    // True when no figure missed its goal.
    [[nodiscard]] bool AllGoalsMet() const;

private:
    std::vector<Figure> m_figures;
};
}  // namespace pellora::bench
