#include "common/SettingsStore.h"

#include <cerrno>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <vector>

#include "common/Ascii.h"
#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/Error.h"

namespace pellora
{
struct SettingsStore::Document
{
    pugi::xml_document Xml;

    pugi::xml_node Root() const { return Xml.document_element(); }
};

namespace
{
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr std::string_view kIndent = "  ";

bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameCharacter(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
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

void AppendEscaped(std::string& out, std::string_view text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            // Control characters as references, so that tabs and line breaks in
            // an attribute survive the reader's normalisation.
            if (static_cast<unsigned char>(c) < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
                out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
            } else {
                out += c;
            }
        }
    }
}

void AppendCData(std::string& out, std::string_view text)
{
    // "]]>" cannot stand inside a section: split it across two sections.
    std::size_t end = 0;
    while ((end = text.find("]]>")) != std::string_view::npos) {
        out += "<![CDATA[";
        out += text.substr(0, end + 2);
        out += "]]>";
        text.remove_prefix(end + 2);
    }
    out += "<![CDATA[";
    out += text;
    out += "]]>";
}

bool HasTextChild(pugi::xml_node node)
{
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return true;
        }
    }
    return false;
}

// Elements without children close themselves as "<name .../>". Elements with
// only element children get one indented line each; an element holding text
// is written on one line so that its text stays exactly as it was.
void AppendElement(std::string& out, pugi::xml_node node, int depth, bool indent)
{
    const auto appendIndent = [&out](int level) {
        for (int i = 0; i < level; ++i) {
            out += kIndent;
        }
    };
    if (indent) {
        appendIndent(depth);
    }
    out += '<';
    out += node.name();
    for (const pugi::xml_attribute attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        AppendEscaped(out, attribute.value(), true);
        out += '"';
    }
    if (!node.first_child()) {
        out += "/>";
        if (indent) {
            out += '\n';
        }
        return;
    }
    out += '>';
    const bool indentChildren = indent && !HasTextChild(node);
    if (indentChildren) {
        out += '\n';
    }
    for (const pugi::xml_node child : node.children()) {
        switch (child.type()) {
        case pugi::node_element:
            AppendElement(out, child, depth + 1, indentChildren);
            break;
        case pugi::node_pcdata:
            AppendEscaped(out, child.value(), false);
            break;
        case pugi::node_cdata:
            AppendCData(out, child.value());
            break;
        default:
            break;  // comments and the like are not read in the first place
        }
    }
    if (indentChildren) {
        appendIndent(depth);
    }
    out += "</";
    out += node.name();
    out += '>';
    if (indent) {
        out += '\n';
    }
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file)
    : m_file(std::move(file)), m_document(std::make_unique<Document>())
{
    std::error_code error;
    if (!m_file.empty() && std::filesystem::exists(m_file, error)) {
        const pugi::xml_parse_result result = m_document->Xml.load_file(m_file.c_str(), pugi::parse_default);
        if (!result) {
            throw Error(result.description());
        }
    }
    // A document whose root has another name is kept as it is; keys then
    // address that root.
    if (!m_document->Root()) {
        m_document->Xml.reset();
        m_document->Xml.append_child(std::string(constants::kSettingsRootName).c_str());
    }
}

SettingsStore::~SettingsStore() = default;
SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;

SettingsStore SettingsStore::LoadSettings(const std::filesystem::path& directory)
{
    // One level only; the parents are made later by the certificate vault.
    static_cast<void>(::mkdir(directory.c_str(), 0777));
    return SettingsStore(directory / constants::kSettingsFileName);
}

bool SettingsStore::GetSettingBoolean(std::string_view key, bool defaultValue) const
{
    const std::string text = GetSettingString(key);
    if (ascii::EqualsIgnoringCase(text, "true")) {
        return true;
    }
    if (ascii::EqualsIgnoringCase(text, "false")) {
        return false;
    }
    return defaultValue;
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

int SettingsStore::GetSettingInteger(std::string_view key) const
{
    const std::string text = GetSettingString(key);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<int>(value);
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

void SettingsStore::DeleteSetting(std::string_view key)
{
    const Key parsed = ParseKey(key);
    if (parsed.IsValid()) {
        pugi::xml_node element = FindElement(m_document->Root(), parsed);
        if (element && element.remove_attribute(parsed.Attribute.c_str())) {
            m_changed = true;
            const pugi::xml_node root = m_document->Root();
            while (element != root && !element.first_attribute() && !element.first_child()) {
                pugi::xml_node parent = element.parent();
                parent.remove_child(element);
                element = parent;
            }
        }
    }
    Save();
}

void SettingsStore::Save()
{
    if (!m_changed || m_file.empty()) {
        return;
    }
    std::string bytes(kDeclaration);
    AppendElement(bytes, m_document->Root(), 0, true);
    try {
        WriteFileAtomically(m_file, bytes);
    } catch (const AtomicWriteError& error) {
        throw Error("Cannot save the settings file " + m_file.string() + ": " + error.Reason());
    }
    m_changed = false;
}
}  // namespace pellora
