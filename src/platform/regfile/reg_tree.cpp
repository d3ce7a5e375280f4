/*
 * Builds and queries the in-memory tree read from a registry text file. parse_reg_tree walks the
 * logical lines in order: a header picks or creates the current node through RegNode::child, value
 * lines set or remove values on that node, and a deleting header prunes nodes that earlier lines
 * defined, so the result depends on line order. Each node keeps its children in a vector in order
 * of first appearance, and child_by_folded_name maps each case-folded name to its index in that
 * vector; every change to children must keep the two in step. find_node walks down from the root
 * by these names.
 */
#include "platform/regfile/reg_tree.h"

#include "platform/regfile/reg_text.h"

namespace velm::regfile {

// The name is folded before the lookup, so "Software" and "SOFTWARE" find the same child; the map
// yields an index into children.
const RegNode* RegNode::find_child(std::u16string_view name) const {
    auto found = child_by_folded_name.find(fold_registry_name(name));
    return found == child_by_folded_name.end() ? nullptr : children[found->second].get();
}

RegNode& RegNode::child(std::u16string_view name) {
    // The index stored is children.size(), which is where the new child is pushed just below; when
    // a child of that name already exists in any letter case, nothing is added and the existing
    // child keeps its first spelling.
    auto [slot, added] = child_by_folded_name.try_emplace(fold_registry_name(name), children.size());
    if (added) {
        children.push_back(std::make_unique<RegNode>());
        children.back()->name = std::u16string(name);
    }
    return *children[slot->second];
}

void RegNode::remove_child(std::u16string_view name) {
    auto found = child_by_folded_name.find(fold_registry_name(name));
    if (found == child_by_folded_name.end()) return;
    // Erasing shifts every later child down by one, so the whole map is rebuilt: removing B from
    // [A, B, C] leaves C at index 1 instead of 2.
    children.erase(children.begin() + static_cast<long>(found->second));
    child_by_folded_name.clear();
    for (std::size_t i = 0; i < children.size(); ++i)
        child_by_folded_name.emplace(fold_registry_name(children[i]->name), i);
}

// A linear scan in which the first name equal without letter case wins; the default value's empty
// name matches only another empty name.
const RegistryValue* RegNode::find_value(std::u16string_view name) const {
    for (const auto& [value_name, value] : values)
        if (registry_names_equal(value_name, name)) return &value;
    return nullptr;
}

void RegNode::set_value(std::u16string name, RegistryValue value) {
    for (auto& [value_name, existing] : values) {
        if (registry_names_equal(value_name, name)) {
            existing = std::move(value);  // the name keeps its first spelling, as on Windows
            return;
        }
    }
    // A new name is appended, so values keep the order in which their names first appeared.
    values.emplace_back(std::move(name), std::move(value));
}

void RegNode::remove_value(std::u16string_view name) {
    // Removing a name that is not present does nothing.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (registry_names_equal(it->first, name)) {
            values.erase(it);
            return;
        }
    }
}

std::unique_ptr<RegNode> parse_reg_tree(std::string_view text, std::string_view root_name,
                                        const std::vector<std::u16string>& subtree) {
    auto root = std::make_unique<RegNode>();
    // The three-byte prefix is dropped so that it does not stick to the first line and keep that
    // line from being read.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Value lines before the first header, or after a header that is unreadable or outside the
    // subtree, are skipped while this stays null.
    RegNode* current = nullptr;  // nothing: the lines belong to no readable key
    // The nodes of the last header's path: sections mostly follow their
    // siblings, so the shared beginning of the path is found without a lookup.
    std::vector<std::u16string> last_path;
    std::vector<RegNode*> last_nodes;
    // The raw text of the line is not needed for reading.
    for_each_logical_line(text, [&](std::string_view line, std::string_view) {
        if (looks_like_header(line)) {
            // Every header-like line ends the current section, even one that can't be read, so its
            // values never land on the previous key.
            current = nullptr;
            auto header = parse_key_header(line, root_name);
            // A deletion counts when the deleted key is inside the subtree or contains it;
            // deleting an ancestor of the subtree removes the subtree too. A header with an empty
            // path deletes nothing.
            if (header && header->deletes) {
                // The key and its subkeys as the lines before defined them.
                if (!header->path.empty() &&
                    (key_path_within(header->path, subtree) || key_path_within(subtree, header->path))) {
                    std::vector<std::u16string> parent_path(header->path.begin(), header->path.end() - 1);
                    if (RegNode* parent = find_node(*root, parent_path)) parent->remove_child(header->path.back());
                    // The cached node pointers may point into the child just destroyed, so the
                    // cache is emptied and the next header walks down from the root.
                    last_path.clear();
                    last_nodes.clear();
                }
                return;
            }
            // Headers naming another root or lying outside the subtree leave current null, so
            // their value lines are skipped.
            if (!header || !key_path_within(header->path, subtree)) return;
            // The shared beginning of the path is reused: after [A, B, C] a header [A, B, D] gives
            // shared 2, last_nodes is cut back to [A, B], and only D is looked up under B.
            std::size_t shared = 0;
            while (shared < header->path.size() && shared < last_path.size() &&
                   registry_names_equal(header->path[shared], last_path[shared]))
                ++shared;
            last_nodes.resize(shared);
            // With nothing shared the walk starts at the root.
            RegNode* node = shared == 0 ? root.get() : last_nodes.back();
            for (std::size_t i = shared; i < header->path.size(); ++i) {
                node = &node->child(header->path[i]);
                last_nodes.push_back(node);
            }
            last_path = std::move(header->path);
            current = node;
            return;
        }
        if (!current) return;
        auto value_line = parse_value_line(line);
        if (!value_line) return;
        if (value_line->value) current->set_value(std::move(value_line->name), std::move(*value_line->value));
        else current->remove_value(value_line->name);
    });
    return root;
}

RegNode* find_node(RegNode& root, const std::vector<std::u16string>& path) {
    // The const overload does the walk; the constness removed is only what the cast on root added.
    return const_cast<RegNode*>(find_node(static_cast<const RegNode&>(root), path));
}

const RegNode* find_node(const RegNode& root, const std::vector<std::u16string>& path) {
    // An empty path gives the root itself, and each component is matched without letter case
    // through find_child.
    const RegNode* node = &root;
    for (const auto& component : path) {
        node = node->find_child(component);
        if (!node) return nullptr;
    }
    return node;
}

}  // namespace velm::regfile
