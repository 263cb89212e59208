#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace pellora::bench
{
// Samples are times taken on this clock.
using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double MicrosecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The value below which the given share of the samples lies (nearest rank).
inline double Percentile(std::vector<double> samples, double share)
{
    if (samples.empty()) {
        throw std::runtime_error("no samples");
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

inline double Median(std::vector<double> samples)
{
    return Percentile(std::move(samples), 0.5);
}

inline double P99(std::vector<double> samples)
{
    return Percentile(std::move(samples), 0.99);
}
}  // namespace pellora::bench
