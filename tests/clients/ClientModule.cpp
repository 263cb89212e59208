/*
 * Writes numbered files into the object's directory, runs the builder script under Node.js on a
 * description that names them, and reads back the file it produced. File and Build draw from one
 * counter, so no name repeats: after two calls of File, Build uses request-2.json and out-2.
 */
#include "tests/clients/ClientModule.h"

#include <cstdio>
#include <stdexcept>

#include "common/ChildProcess.h"

namespace pellora::test
{
std::string ClientModule::File(std::string_view bytes)
{
    const std::string name = "data-" + std::to_string(m_files++);
    WriteFile(m_directory / name, bytes);
    return JsonString(name);
}

std::string ClientModule::Build(const std::string& description)
{
    const std::string number = std::to_string(m_files++);
    const auto request = m_directory / ("request-" + number + ".json");
    const auto out = m_directory / ("out-" + number);
    WriteFile(request, description);
    const CommandResult result = RunCommand(PELLORA_NODE, {PELLORA_JS_BUILDER, request.string(), out.string()});
    if (!result.Success) {
        throw std::runtime_error("the client module failed on " + description + ":\n" + result.ErrorOutput);
    }
    return ReadFile(out);
}

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;  // UTF-8 passes as it is
        }
    }
    return json + "\"";
}
}  // namespace pellora::test
