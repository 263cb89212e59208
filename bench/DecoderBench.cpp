// Measures the readers of a web page's job bytes: job and job group messages,
// the target text item splitter and the site key of an origin. A yardstick for
// changes, not a test. Decoding reads the bytes alone (targets are resolved
// against CUPS afterwards), so the figures are the decoder's.
//
//   decoder_bench [--benchmark_min_time=0.1] [--benchmark_out=f --benchmark_out_format=json]

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/ItemSplitter.h"
#include "desktop/sites/SitePermission.h"
#include "tests/support/JobMessageBuilder.h"

namespace
{
using pellora::test::GroupMember;
using pellora::test::GroupMessage;
using pellora::test::JobMessage;
using pellora::test::TargetBlock;

constexpr std::uint8_t kNetworkKind = 4;
constexpr std::string_view kNetworkTarget = "label-printer.local|192.168.1.20|9100";
constexpr std::size_t kSmallPayloadBytes = 1024;
constexpr std::size_t kLargePayloadBytes = std::size_t{16} * 1024 * 1024;
constexpr std::size_t kSmallMemberPayloadBytes = 64;

// Label printer commands with a copies prefix, as a page sends raw jobs.
std::string RawPayload(std::size_t size)
{
    static constexpr std::string_view kLine = "^XA^FO50,50^A0N,40,40^FDPellora^FS^XZ\n";
    std::string payload = "PCC=2|";
    while (payload.size() < size) {
        payload += kLine;
    }
    payload.resize(size);
    return payload;
}

void DecodeJob(benchmark::State& state, std::size_t payloadBytes)
{
    const std::string message = JobMessage(RawPayload(payloadBytes), TargetBlock(kNetworkKind, kNetworkTarget));
    // Measure the path of a job that prints, not an early rejection.
    if (!pellora::ClientJob(message).IsValidJob()) {
        state.SkipWithError("the job did not decode as valid");
        return;
    }
    for (auto _ : state) {
        pellora::ClientJob job(message);
        benchmark::DoNotOptimize(job);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(message.size()));
}

void BM_DecodeSmallJob(benchmark::State& state)
{
    DecodeJob(state, kSmallPayloadBytes);
}
BENCHMARK(BM_DecodeSmallJob);

void BM_DecodeLargeJob(benchmark::State& state)
{
    DecodeJob(state, kLargePayloadBytes);
}
BENCHMARK(BM_DecodeLargeJob)->Unit(benchmark::kMillisecond);

// A group of state.range(0) members of kSmallMemberPayloadBytes each.
void BM_DecodeGroup(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> members(
        count, GroupMember(RawPayload(kSmallMemberPayloadBytes), TargetBlock(kNetworkKind, kNetworkTarget)));
    const std::string message = GroupMessage(members);
    const pellora::ClientJobGroup check(message);
    if (check.ClientJobs().size() != count || !check.ClientJobs().back().IsValidJob()) {
        state.SkipWithError("the group did not decode into valid members");
        return;
    }
    for (auto _ : state) {
        pellora::ClientJobGroup group(message);
        benchmark::DoNotOptimize(group);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(message.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeGroup)->Arg(10)->Arg(1000);

// The target texts of network and serial printers, one with a quoted host.
void BM_SplitTargetItems(benchmark::State& state)
{
    const std::vector<std::string_view> texts = {
        kNetworkTarget,
        "|10.0.0.7|9100",
        "\"Front desk \"\"A\"\" | 2nd floor\"|10.0.0.8|9100",
        "9600|8|0|0|1",
    };
    for (auto _ : state) {
        for (const std::string_view text : texts) {
            benchmark::DoNotOptimize(pellora::SplitItems(text, '|'));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_SplitTargetItems);

// Origin headers as browsers send them.
void BM_BuildSiteKey(benchmark::State& state)
{
    const std::vector<std::string_view> origins = {
        "https://shop.example.com",
        "https://Intranet.Example.co.uk:8443",
        "http://localhost:3000",
        "https://[::1]:8443",
        "null",
    };
    for (auto _ : state) {
        for (const std::string_view origin : origins) {
            benchmark::DoNotOptimize(pellora::BuildSiteKey(origin));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_BuildSiteKey);
}  // namespace

BENCHMARK_MAIN();
