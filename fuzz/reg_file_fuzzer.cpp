// The registry-file reader on arbitrary bytes (a person may write these files
// by hand, or export them from Registry Editor in UTF-16LE), and the writer
// against the reader: a file's encoding round-trips byte for byte, rewriting a
// file unchanged reads as the same keys and values, a read of one key's subtree
// sees what a read of the whole file sees there ("[-Key]" deletions included),
// and setting or deleting one value changes exactly that value.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/regfile/reg_document.h"
#include "platform/regfile/reg_encoding.h"
#include "platform/regfile/reg_tree.h"

namespace {

using velm::RegistryType;
using velm::RegistryValue;
using velm::regfile::RegDocument;
using velm::regfile::RegNode;

constexpr const char* root_name = "HKEY_CURRENT_USER";

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

enum class Names { Exact, IgnoringCase };

bool names_match(const std::u16string& a, const std::u16string& b, Names names) {
    return names == Names::Exact ? a == b : velm::registry_names_equal(a, b);
}

// Exact: the same names, values and order. IgnoringCase: names compared as
// the registry compares them, and values in any order (nothing can ask for
// their order; a changed value may stand elsewhere in the file).
bool same_tree(const RegNode& a, const RegNode& b, Names names) {
    if (!names_match(a.name, b.name, names) || a.values.size() != b.values.size() ||
        a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        if (names == Names::Exact) {
            if (a.values[i].first != b.values[i].first || a.values[i].second != b.values[i].second) return false;
        } else {
            const RegistryValue* other = b.find_value(a.values[i].first);
            if (!other || *other != a.values[i].second) return false;
        }
    }
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same_tree(*a.children[i], *b.children[i], names)) return false;
    return true;
}

// Names from a small alphabet, so that they often meet the file's own.
std::u16string pick_name(FuzzedDataProvider& provider) {
    static const std::vector<std::u16string> names = {u"A",     u"a",   u"B",     u"Software",    u"SOFTWARE", u"Ärger",
                                                      u"ärger", u"x y", u"\"q\"", u"back\\slash", u""};
    return names[provider.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
}

RegistryValue pick_value(FuzzedDataProvider& provider) {
    static const RegistryType types[] = {RegistryType::Sz,      RegistryType::ExpandSz,
                                         RegistryType::MultiSz, RegistryType::Dword,
                                         RegistryType::Binary,  RegistryType::Qword,
                                         RegistryType::None,    static_cast<RegistryType>(0x1234)};
    RegistryValue value;
    value.type = types[provider.ConsumeIntegralInRange<std::size_t>(0, 7)];
    value.data = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const bool deleting = provider.ConsumeBool();
    std::vector<std::u16string> path;
    for (std::size_t depth = provider.ConsumeIntegralInRange<std::size_t>(0, 3); depth > 0; --depth) {
        std::u16string component = pick_name(provider);
        if (component.empty() || component.find(u'\\') != std::u16string::npos) component = u"K";
        path.push_back(component);
    }
    const std::u16string value_name = pick_name(provider);
    const RegistryValue value = pick_value(provider);
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    auto decoded = velm::regfile::decode_reg_file(bytes);
    if (!decoded.ok()) return 0;  // unreadable: never parsed, never written
    require(velm::regfile::encode_reg_file(decoded.value().text, decoded.value().encoding) == bytes,
            "a file's encoding round-trips byte for byte");
    const std::string& text = decoded.value().text;

    const auto before = velm::regfile::parse_reg_tree(text, root_name);
    require(before != nullptr, "any bytes read as a tree");

    const auto subtree = velm::regfile::parse_reg_tree(text, root_name, path);
    const RegNode* in_whole = velm::regfile::find_node(*before, path);
    const RegNode* in_subtree = velm::regfile::find_node(*subtree, path);
    require((in_whole == nullptr) == (in_subtree == nullptr) &&
                (in_whole == nullptr || same_tree(*in_whole, *in_subtree, Names::Exact)),
            "a read of one key sees what a read of the whole file sees there");

    RegDocument unchanged(text, root_name);
    require(same_tree(*before, *velm::regfile::parse_reg_tree(unchanged.text(), root_name), Names::Exact),
            "a file rewritten unchanged reads the same");

    RegDocument document(text, root_name);
    const RegNode* old_key = velm::regfile::find_node(*before, path);
    const RegistryValue* old_value = old_key ? old_key->find_value(value_name) : nullptr;

    // What the reader should see after the change: the old tree with it made.
    auto expected = velm::regfile::parse_reg_tree(text, root_name);
    if (deleting) {
        const bool deleted = document.delete_value(path, value_name).has_value();
        require(deleted == (old_value != nullptr), "a delete finds exactly the values a reader sees");
        if (RegNode* key = const_cast<RegNode*>(velm::regfile::find_node(*expected, path)))
            key->remove_value(value_name);
    } else {
        require(document.set_value(path, value_name, value).has_value(), "a value of a written path can be set");
        RegNode* key = expected.get();
        for (const auto& component : path) key = &key->child(component);
        key->set_value(value_name, value);
    }
    const auto after = velm::regfile::parse_reg_tree(document.text(), root_name);
    require(same_tree(*expected, *after, Names::IgnoringCase), "a change changes that value and nothing else");
    return 0;
}
