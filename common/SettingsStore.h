#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// The per-user settings file "plra.config": an XML document whose root element
// CONFIG holds every setting. A key "a/b/c" names the attribute c of the
// element b below the element a below the root; a single name is an attribute
// of the root. Every change is written through to the file at once; unknown
// attributes and elements are kept.
class SettingsStore
{
public:
    // Reads the file when it exists (throws Error with the XML reader's message
    // when it is not well-formed XML, an empty file included); a missing file
    // gives an empty document and nothing is written.
    explicit SettingsStore(std::filesystem::path file);
    ~SettingsStore();
    SettingsStore(SettingsStore&&) noexcept;
    SettingsStore& operator=(SettingsStore&&) noexcept;

    // A store of a document read elsewhere, without a file: nothing is ever
    // written. Throws Error like the constructor.
    static SettingsStore FromBytes(std::string_view bytes);

    // Makes the settings directory (one level, see MakeSettingsDirectory) and
    // opens directory + "plra.config".
    static SettingsStore LoadSettings(const std::filesystem::path& directory);

    [[nodiscard]] const std::filesystem::path& FileName() const noexcept { return m_file; }

    // The text as the file holds it, empty when it holds none. The program
    // reads its settings through ReadSetting (common/Policy.h), which applies
    // the setting's rule and the administrators' policy.
    [[nodiscard]] std::string GetSettingString(std::string_view key) const;

    // Every key the file gives a value, in the order of the file: "b" for an
    // attribute of the root, "a/b" for the attribute b of its element a.
    [[nodiscard]] std::vector<std::string> Keys() const;

    // Each writes "True"/"False" or the text and saves the file when the value
    // changed. A failed save throws Error; the new value stays in memory and is
    // written by the next successful save.
    void SetSettingBoolean(std::string_view key, bool value);
    void SetSettingString(std::string_view key, std::string_view value);

private:
    // Parses the bytes when there are any; a document without a root gets CONFIG.
    void Load(std::optional<std::string_view> bytes);

    void Save();

    struct Document;
    std::filesystem::path m_file;
    std::unique_ptr<Document> m_document;
    bool m_changed = false;
};
}  // namespace pellora
