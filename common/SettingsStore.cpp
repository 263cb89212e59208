#include "common/SettingsStore.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "common/Ascii.h"
#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/SettingsDirectory.h"

namespace pellora
{
struct SettingsStore::Document
{
    pugi::xml_document Xml;

    pugi::xml_node Root() const { return Xml.document_element(); }
};

namespace
{
constexpr std::string_view kRootName = "CONFIG";
constexpr std::string_view kIndent = "  ";

// The file's bytes, or nothing when it is missing or a link: a link planted in
// the settings directory is never read through (the next save replaces it).
std::optional<std::string> ReadWithoutFollowing(const std::filesystem::path& file)
{
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno == ENOENT || errno == ELOOP) {
            return std::nullopt;
        }
        throw Error("Cannot open " + file.string() + ": " + std::generic_category().message(errno));
    }
    std::string bytes;
    if (!ReadAll(fd.Get(), bytes)) {
        throw Error("Cannot read " + file.string() + ": " + std::generic_category().message(errno));
    }
    return bytes;
}

bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameCharacter(char c)
{
    return IsNameStart(c) || ascii::IsDigit(c) || c == '-' || c == '.';
}

bool IsXmlName(std::string_view name)
{
    if (name.empty() || !IsNameStart(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!IsNameCharacter(c)) {
            return false;
        }
    }
    return true;
}

// A key split into element names and the attribute name. Empty when the key
// cannot name an attribute (no name at all, or a name XML does not allow).
struct Key
{
    std::vector<std::string> Elements;
    std::string Attribute;

    [[nodiscard]] bool IsValid() const { return !Attribute.empty(); }
};

Key ParseKey(std::string_view text)
{
    if (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
    }
    std::vector<std::string> names;
    for (;;) {
        const std::size_t slash = text.find('/');
        const std::string_view name = text.substr(0, slash);
        if (!IsXmlName(name)) {
            return {};
        }
        names.emplace_back(name);
        if (slash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(slash + 1);
    }
    Key key;
    key.Attribute = std::move(names.back());
    names.pop_back();
    key.Elements = std::move(names);
    return key;
}

pugi::xml_node FindElement(pugi::xml_node root, const Key& key)
{
    pugi::xml_node node = root;
    for (const std::string& name : key.Elements) {
        node = node.child(name.c_str());
    }
    return node;
}

bool HoldsText(pugi::xml_node element)
{
    for (const pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return true;
        }
    }
    return false;
}

// Puts the file's line layout into the element as whitespace text: when all
// its children are elements, each goes on a line of its own, indented by two
// spaces a level. An element holding text stays on one line, so that its text
// is written exactly as it was. The reader drops this whitespace again.
void AddIndentation(pugi::xml_node element, int depth)
{
    if (!element.first_child() || HoldsText(element)) {
        return;
    }
    std::string lineBreak = "\n";
    for (int level = 0; level < depth; ++level) {
        lineBreak += kIndent;
    }
    const std::string childLineBreak = lineBreak + std::string(kIndent);
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        element.insert_child_before(pugi::node_pcdata, child).set_value(childLineBreak.c_str());
        AddIndentation(child, depth + 1);
    }
    element.append_child(pugi::node_pcdata).set_value(lineBreak.c_str());
}

// The whole file as pugixml writes it: the declaration, a line end, the root
// element and a line end. Written raw, because pugixml's indenting mode puts a
// blank into every empty element ("<CONFIG />"); the line ends and the
// indentation are text nodes of a copy of the document instead.
std::string FileBytes(const pugi::xml_document& document)
{
    pugi::xml_document file;
    pugi::xml_node declaration = file.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    file.append_child(pugi::node_pcdata).set_value("\n");
    AddIndentation(file.append_copy(document.document_element()), 0);
    file.append_child(pugi::node_pcdata).set_value("\n");
    std::ostringstream bytes;
    file.save(bytes, "", pugi::format_raw, pugi::encoding_utf8);
    return bytes.str();
}
}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file)
    : m_file(std::move(file)), m_document(std::make_unique<Document>())
{
    const std::optional<std::string> bytes = m_file.empty() ? std::nullopt : ReadWithoutFollowing(m_file);
    Load(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
}

SettingsStore SettingsStore::FromBytes(std::string_view bytes)
{
    SettingsStore store{std::filesystem::path()};
    store.Load(bytes);
    return store;
}

void SettingsStore::Load(std::optional<std::string_view> bytes)
{
    if (bytes) {
        const pugi::xml_parse_result result =
            m_document->Xml.load_buffer(bytes->data(), bytes->size(), pugi::parse_default);
        if (!result) {
            throw Error(result.description());
        }
    }
    // A document whose root has another name is kept as it is; keys then
    // address that root.
    if (!m_document->Root()) {
        m_document->Xml.reset();
        m_document->Xml.append_child(std::string(kRootName).c_str());
    }
}

SettingsStore::~SettingsStore() = default;
SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;

SettingsStore SettingsStore::LoadSettings(const std::filesystem::path& directory)
{
    // One level only: the watchdog must not make ~/.corvessa in a home that
    // has none.
    MakeSettingsDirectory(directory, MissingParents::Leave);
    return SettingsStore(directory / constants::kSettingsFileName);
}

std::string SettingsStore::GetSettingString(std::string_view key) const
{
    const Key parsed = ParseKey(key);
    if (!parsed.IsValid()) {
        return {};
    }
    const pugi::xml_node element = FindElement(m_document->Root(), parsed);
    return element ? element.attribute(parsed.Attribute.c_str()).value() : "";
}

std::vector<std::string> SettingsStore::Keys() const
{
    // Walked with a list of its own, so that deep nesting cannot exhaust the
    // stack.
    std::vector<std::string> keys;
    std::vector<std::pair<pugi::xml_node, std::string>> pending{{m_document->Root(), std::string()}};
    while (!pending.empty()) {
        const auto [element, prefix] = std::move(pending.back());
        pending.pop_back();
        for (const pugi::xml_attribute attribute : element.attributes()) {
            keys.push_back(prefix + attribute.name());
        }
        std::vector<std::pair<pugi::xml_node, std::string>> children;
        for (const pugi::xml_node child : element.children()) {
            if (child.type() == pugi::node_element) {
                children.emplace_back(child, prefix + child.name() + "/");
            }
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return keys;
}

void SettingsStore::SetSettingBoolean(std::string_view key, bool value)
{
    SetSettingString(key, value ? "True" : "False");
}

void SettingsStore::SetSettingString(std::string_view key, std::string_view value)
{
    const Key parsed = ParseKey(key);
    if (!parsed.IsValid()) {
        throw Error("Invalid setting name \"" + std::string(key) + "\"");
    }
    pugi::xml_node element = m_document->Root();
    for (const std::string& name : parsed.Elements) {
        pugi::xml_node child = element.child(name.c_str());
        element = child ? child : element.append_child(name.c_str());
    }
    pugi::xml_attribute attribute = element.attribute(parsed.Attribute.c_str());
    const std::string text(value);
    if (!attribute) {
        attribute = element.append_attribute(parsed.Attribute.c_str());
    } else if (text == attribute.value()) {
        Save();  // nothing changed, but a value from an earlier failed save may still wait
        return;
    }
    attribute.set_value(text.c_str());
    m_changed = true;
    Save();
}

void SettingsStore::Save()
{
    if (!m_changed || m_file.empty()) {
        return;
    }
    try {
        WriteFileAtomically(m_file, FileBytes(m_document->Xml));
    } catch (const AtomicWriteError& error) {
        throw Error("Cannot save the settings file " + m_file.string() + ": " + error.Reason());
    }
    m_changed = false;
}
}  // namespace pellora
