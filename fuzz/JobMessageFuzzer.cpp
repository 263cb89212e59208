// Decodes one binary print job message, as a web page sends it, and
// summarises it for the job log.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobSummary.h"
#include "fuzz/FuzzSupport.h"

namespace
{
constexpr std::size_t kJobMagicSize = 4;
constexpr std::size_t kLengthsSize = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view message = fuzz::AsText(data, size);
    // The job log's summary reads the same fields without decoding.
    const std::vector<JobSummary> summaries = SummariseJobMessage(message);
    fuzz::Expect(!summaries.empty(), "every message has a summary");
    for (const JobSummary& summary : summaries) {
        fuzz::Expect(summary.Bytes <= size, "the summarised print data lies inside the message");
    }
    // Decoding never throws: a field that is no number is kept for later.
    const ClientJob job(message);
    if (job.HasDecodingError()) {
        fuzz::Expect(job.PrintData().empty() && job.Copies().empty(), "a job that failed to decode holds no data");
        return 0;
    }
    if (!job.IsValidJob()) {
        return 0;
    }
    fuzz::Expect(size >= kJobMagicSize + kLengthsSize, "a valid job holds its magic and both lengths");
    fuzz::Expect(job.PrintData().size() <= size - kJobMagicSize - kLengthsSize,
                 "the print data lies inside the message");
    fuzz::Expect(static_cast<int>(job.Target().Kind) <= static_cast<int>(TargetKind::Dialog),
                 "the target kind is a known one");
    if (job.FileType() == PrintFileType::Raw) {
        fuzz::Expect(job.Copies().size() == 1 && job.Copies().front().FilePath.empty(),
                     "raw data is one unnamed copies entry");
    } else {
        fuzz::Expect(job.FileType() == PrintFileType::PrintFileGroup && job.Copies().empty(),
                     "a file group is recognised, not unpacked");
    }
    return 0;
}
