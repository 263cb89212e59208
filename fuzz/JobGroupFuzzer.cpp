// Decodes one binary job group message, as a web page sends it.
#include <cstddef>
#include <cstdint>

#include "desktop/jobs/ClientJobGroup.h"
#include "fuzz/FuzzSupport.h"

namespace
{
constexpr std::size_t kGroupHeaderSize = 9;  // magic and member count
constexpr std::size_t kMemberLengthsSize = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view message = fuzz::AsText(data, size);
    // Decoding never throws: each member keeps its own error for later.
    const ClientJobGroup group(message);
    if (!group.IsValidJob()) {
        fuzz::Expect(group.ClientJobs().empty(), "a group without its magic has no members");
        return 0;
    }
    // Every member takes at least its two lengths, so a huge count in a
    // short message can never make many members.
    const std::size_t room = size >= kGroupHeaderSize ? (size - kGroupHeaderSize) / kMemberLengthsSize : 0;
    fuzz::Expect(group.ClientJobs().size() <= room + 1, "no more members than the message has room for");
    std::size_t printData = 0;
    for (const ClientJob& job : group.ClientJobs()) {
        printData += job.PrintData().size();
    }
    fuzz::Expect(printData <= size, "the members' print data lies inside the message");
    return 0;
}
