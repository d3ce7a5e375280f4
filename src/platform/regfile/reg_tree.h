#pragma once

// The keys and values of one registry file as read: a tree below the root key.
// Built once per opened key and then only read, so any number of threads may
// read one tree at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace velm::regfile {

struct RegNode {
    std::u16string name;                             // as first written in the file
    std::vector<std::unique_ptr<RegNode>> children;  // in the order of first appearance
    std::unordered_map<std::u16string, std::size_t> child_by_folded_name;
    std::vector<std::pair<std::u16string, RegistryValue>> values;

    const RegNode* find_child(std::u16string_view name) const;
    RegNode& child(std::u16string_view name);     // finds or adds
    void remove_child(std::u16string_view name);  // with everything below it
    const RegistryValue* find_value(std::u16string_view name) const;
    void set_value(std::u16string name, RegistryValue value);
    void remove_value(std::u16string_view name);
};

// Reads a file's text into a tree. With a subtree path, only the sections at
// or below that key are read (the rest is skipped unparsed), which is all a
// reader of that key needs. Lines that can't be read are skipped.
std::unique_ptr<RegNode> parse_reg_tree(std::string_view text, std::string_view root_name,
                                        const std::vector<std::u16string>& subtree = {});

// The node at a path below `root`, or nothing.
const RegNode* find_node(const RegNode& root, const std::vector<std::u16string>& path);
RegNode* find_node(RegNode& root, const std::vector<std::u16string>& path);

}  // namespace velm::regfile
