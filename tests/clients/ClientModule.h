#pragma once

#include <string>
#include <string_view>

#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// Builds bytes with the JavaScript client module (clients/js/pellora.mjs)
// under Node.js, from a JSON description (see
// clients/js/test/support/build-message.mjs). Data goes to the module in
// files of a directory that lives as long as this object.
class ClientModule
{
public:
    // Stores the bytes; returns the JSON text that names them in a description.
    std::string File(std::string_view bytes);

    // The bytes the module builds from the description. Throws
    // std::runtime_error with Node's output when it fails.
    std::string Build(const std::string& description);

private:
    TemporaryDirectory m_directory;
    int m_files = 0;
};

// The text as a JSON string, quotes included.
std::string JsonString(std::string_view text);
}  // namespace pellora::test
