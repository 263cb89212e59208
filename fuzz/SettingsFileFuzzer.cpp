// Reads a settings file "plra.config" with any content, then saves a change
// and reads the saved file again: every value read the first time must come
// back unchanged, whatever the file held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "common/Error.h"
#include "common/SettingsStore.h"
#include "common/SettingsTable.h"
#include "fuzz/FuzzSupport.h"

namespace
{
// Keeps the walk short on deeply nested or very wide documents.
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxKeys = 64;

constexpr std::string_view kProbeKey = "Fuzz/Probe";
// Everything the writer has to escape.
constexpr std::string_view kProbeValue = "<&\"'>\t\r\n]]>";

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    pellora::fuzz::Expect(file != nullptr, "the scratch file can be written");
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    pellora::fuzz::Expect(std::fclose(file) == 0 && written == bytes.size(), "the scratch file is written whole");
}

// The key of every attribute in the document as the settings store names it:
// element names below the root and the attribute name, joined by "/".
void CollectKeys(pugi::xml_node element, const std::string& prefix, int depth, std::map<std::string, std::string>& keys)
{
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (keys.size() >= kMaxKeys) {
            return;
        }
        keys.emplace(prefix + attribute.name(), std::string());
    }
    if (depth >= kMaxDepth) {
        return;
    }
    for (const pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element) {
            CollectKeys(child, prefix + child.name() + "/", depth + 1, keys);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view bytes = fuzz::AsText(data, size);
    const std::string path = fuzz::ScratchDirectory() + "/plra.config";
    WriteFile(path, bytes);

    std::map<std::string, std::string> values;
    try {
        SettingsStore store(path);
        static_cast<void>(ParseSettingBoolean(store.GetSettingString(settings::kAutoRestart.Name)));
        static_cast<void>(store.Keys());

        pugi::xml_document document;
        if (document.load_buffer(bytes.data(), bytes.size())) {
            CollectKeys(document.document_element(), std::string(), 0, values);
        }
        for (auto& [key, value] : values) {
            value = store.GetSettingString(key);
        }
        store.SetSettingString(kProbeKey, kProbeValue);
    } catch (const Error&) {
        // Not well-formed XML: the program reports it and keeps its defaults.
        return 0;
    }

    try {
        const SettingsStore saved(path);
        fuzz::Expect(saved.GetSettingString(kProbeKey) == kProbeValue, "the saved value reads back");
        for (const auto& [key, value] : values) {
            if (key != kProbeKey) {
                fuzz::Expect(saved.GetSettingString(key) == value, "every other value survives the save");
            }
        }
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::Expect(false, "the saved file reads back");
    }
    return 0;
}
