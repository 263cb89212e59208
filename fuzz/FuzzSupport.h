#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Shared by the fuzz targets: the input as text, a check that stops the run
// with a message, and a private scratch directory.
namespace pellora::fuzz
{
inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    // A view of libFuzzer's own buffer, which is exactly as long as the input,
    // so that AddressSanitizer catches a read one byte past the end.
    return {reinterpret_cast<const char*>(data), size};
}

// A property the code must keep for every input. A broken one is a finding:
// abort, so that libFuzzer stores the input as a crash.
inline void Expect(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

// A directory of its own below the temporary directory (tmpfs when there is
// one, so saving files costs little), removed when the process exits.
const std::string& ScratchDirectory();

// When running as root, goes on as the unprivileged user "nobody" (run-fuzzer
// runs the target in a directory of its own handed to that user): a target
// that writes files where its input says can then never harm the machine,
// even if the code under test breaks. Does nothing for other users.
void DropRootPrivileges();
}  // namespace pellora::fuzz
