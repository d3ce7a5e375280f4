/*
 * Keeps a registry in memory as two trees of nodes, one per root, guarded by one mutex in a Shared
 * block. The registry and every key it hands out own that block together. open_key, create_key and
 * a key's open_subkey walk path components compared with registry_names_equal. They yield
 * MemoryKey objects that point straight at nodes, so later changes show through them. Builders and
 * fault setters create any missing keys along the path and record faults on nodes, and key methods
 * check those faults before touching data. has_key and value read the trees directly, with no
 * fault or access check.
 */
#include "support/memory_registry.h"

namespace velm::testing {

// One key: its name, its subkeys in creation order (which is also their enumeration order), its
// values in insertion order, and the faults injected on it.
struct MemoryRegistry::Node {
    std::u16string name;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<std::pair<std::u16string, RegistryValue>> values;

    // Enumeration failures keyed by index; setting the same index again replaces its code.
    std::map<std::uint32_t, int> failing_indexes;
    // Index and code from which every enumeration fails. It is checked before failing_indexes, so
    // it wins where both apply.
    std::optional<std::pair<std::uint32_t, int>> failing_from;
    std::optional<int> open_failure;
    std::optional<int> write_failure;
    // Checked in order, so the first entry whose name matches decides the code.
    std::vector<std::pair<std::u16string, int>> query_failures;

    // Linear search using registry_names_equal; null when no child matches.
    Node* find_child(std::u16string_view child_name) {
        for (auto& child : children)
            if (registry_names_equal(child->name, child_name)) return child.get();
        return nullptr;
    }
    // Finds the child or appends it, so two calls with equal names yield one node.
    Node& child(std::u16string_view child_name) {
        if (Node* found = find_child(child_name)) return *found;
        children.push_back(std::make_unique<Node>());
        children.back()->name = std::u16string(child_name);
        return *children.back();
    }
};

// State each MemoryKey holds through a shared_ptr, so keys stay usable after the MemoryRegistry
// that made them is gone.
struct MemoryRegistry::Shared {
    mutable std::mutex mutex;
    Node current_user;
    Node local_machine;
    // Mutable because the const open_key counts too.
    mutable int root_opens = 0;
    struct CreateFailure {
        RegistryRoot root;
        // Stored after fold_registry_name, the same folding create_key applies to its path before
        // comparing.
        std::u16string folded_path;
        int code;
    };
    std::vector<CreateFailure> create_failures;

    Node& root(RegistryRoot which) { return which == RegistryRoot::CurrentUser ? current_user : local_machine; }
};

namespace {

using Node = MemoryRegistry::Node;
using Shared = MemoryRegistry::Shared;

// Splits at "\" and keeps empty names out, as the real registry refuses them.
std::vector<std::u16string> components_of(std::u16string_view path) {
    // Example: "A", two backslashes, "B", backslash yields {A, B}. An empty path yields nothing,
    // so opening it returns the root node itself.
    std::vector<std::u16string> components;
    std::size_t start = 0;
    // The <= lets the name after the last backslash be taken, and the break ends the loop once no
    // backslash remains.
    while (start <= path.size()) {
        std::size_t slash = path.find(u'\\', start);
        std::size_t end = slash == std::u16string_view::npos ? path.size() : slash;
        if (end > start) components.emplace_back(path.substr(start, end - start));
        if (slash == std::u16string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

// Reaches an existing node without creating any and without looking at open_failure, so inspection
// still sees keys that a test made fail to open.
Node* walk(Node& from, const std::vector<std::u16string>& components) {
    Node* node = &from;
    for (const auto& component : components) {
        node = node->find_child(component);
        if (!node) return nullptr;
    }
    return node;
}

// Creates each missing component. Every builder and fault setter except fail_create goes through
// here, so injecting such a fault also makes its key exist.
Node& make(Node& from, std::u16string_view path) {
    Node* node = &from;
    for (const auto& component : components_of(path)) node = &node->child(component);
    return *node;
}

class MemoryKey : public RegistryKey {
public:
    MemoryKey(std::shared_ptr<Shared> shared, Node* node, KeyAccess access)
        : shared_(std::move(shared)), node_(node), access_(access) {}

    // Checks run in a fixed order: failing_from, then failing_indexes, then the end of the
    // children, then the buffer size. So a fault can be planted at an index past the last subkey.
    // The buffer must hold the name plus a terminator: a 3-unit name needs 4 units, and with 3 the
    // call fails with more_data.
    SubkeyEnumeration enumerate_subkey(std::uint32_t index, std::size_t name_buffer_units) const override {
        std::lock_guard lock(shared_->mutex);
        if (node_->failing_from && index >= node_->failing_from->first)
            return SubkeyEnumeration::failed(registry_error(node_->failing_from->second));
        if (auto failing = node_->failing_indexes.find(index); failing != node_->failing_indexes.end())
            return SubkeyEnumeration::failed(registry_error(failing->second));
        if (index >= node_->children.size()) return SubkeyEnumeration::no_more_entries();
        const auto& name = node_->children[index]->name;
        if (name.size() + 1 > name_buffer_units)
            return SubkeyEnumeration::failed(registry_error(registry_code::more_data));
        return SubkeyEnumeration::entry(name);
    }

    // Works relative to this key. Every component on the way is checked for open_failure, so a
    // failing parent blocks its descendants too. The new key gets the requested access, not this
    // key's.
    RegistryResult<std::unique_ptr<RegistryKey>> open_subkey(std::u16string_view name,
                                                             KeyAccess access) const override {
        std::lock_guard lock(shared_->mutex);
        Node* node = node_;
        for (const auto& component : components_of(name)) {
            node = node->find_child(component);
            if (!node) return registry_error(registry_code::file_not_found);
            if (node->open_failure) return registry_error(*node->open_failure);
        }
        return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(shared_, node, access));
    }

    RegistryResult<RegistryValue> query_value(std::u16string_view name) const override {
        std::lock_guard lock(shared_->mutex);
        // Only a SetValue key is refused a read; any other access may query.
        if (access_ == KeyAccess::SetValue) return registry_error(registry_code::access_denied);
        // Injected failures are checked before stored values. They hide an existing value and also
        // fire for a name that has no value.
        for (const auto& [failing_name, code] : node_->query_failures)
            if (registry_names_equal(failing_name, name)) return registry_error(code);
        for (const auto& [value_name, value] : node_->values)
            if (registry_names_equal(value_name, name)) return value;
        return registry_error(registry_code::file_not_found);
    }

    RegistryStatus set_value(std::u16string_view name, const RegistryValue& value) override {
        std::lock_guard lock(shared_->mutex);
        // Only a Read key is refused a write.
        if (access_ == KeyAccess::Read) return registry_error(registry_code::access_denied);
        if (node_->write_failure) return registry_error(*node_->write_failure);
        // Replacing in place keeps the value's position among the others.
        for (auto& [value_name, existing] : node_->values) {
            if (registry_names_equal(value_name, name)) {
                existing = value;
                return {};
            }
        }
        node_->values.emplace_back(std::u16string(name), value);
        return {};
    }

    RegistryStatus delete_value(std::u16string_view name) override {
        std::lock_guard lock(shared_->mutex);
        if (access_ == KeyAccess::Read) return registry_error(registry_code::access_denied);
        if (node_->write_failure) return registry_error(*node_->write_failure);
        for (auto it = node_->values.begin(); it != node_->values.end(); ++it) {
            if (registry_names_equal(it->first, name)) {
                node_->values.erase(it);
                return {};
            }
        }
        return registry_error(registry_code::file_not_found);
    }

private:
    std::shared_ptr<Shared> shared_;
    Node* node_;  // nodes are never removed, so the pointer stays valid
    KeyAccess access_;
};

}  // namespace

MemoryRegistry::MemoryRegistry() : shared_(std::make_shared<Shared>()) {}

// Counts every call, failing or not, before walking; an empty path opens the root node itself.
RegistryResult<std::unique_ptr<RegistryKey>> MemoryRegistry::open_key(RegistryRoot root, std::u16string_view path,
                                                                      KeyAccess access) const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->root_opens;
    Node* node = &shared_->root(root);
    for (const auto& component : components_of(path)) {
        node = node->find_child(component);
        if (!node) return registry_error(registry_code::file_not_found);
        if (node->open_failure) return registry_error(*node->open_failure);
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(shared_, node, access));
}

// The fault list is searched first, by whole folded path, so a match creates no node. Otherwise
// components are created as needed. An existing component with open_failure stops the walk, and
// components created before it stay in place.
RegistryResult<std::unique_ptr<RegistryKey>> MemoryRegistry::create_key(RegistryRoot root, std::u16string_view path,
                                                                        KeyAccess access) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->root_opens;
    for (const auto& failure : shared_->create_failures)
        if (failure.root == root && failure.folded_path == fold_registry_name(path))
            return registry_error(failure.code);
    Node* node = &shared_->root(root);
    for (const auto& component : components_of(path)) {
        Node* existing = node->find_child(component);
        if (existing && existing->open_failure) return registry_error(*existing->open_failure);
        node = &node->child(component);
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(shared_, node, access));
}

void MemoryRegistry::add_key(RegistryRoot root, std::u16string_view path) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path);
}

// Overwriting a value of an equal name keeps the spelling the name was first set with.
void MemoryRegistry::set(RegistryRoot root, std::u16string_view path, std::u16string_view name, RegistryValue value) {
    std::lock_guard lock(shared_->mutex);
    Node& node = make(shared_->root(root), path);
    for (auto& [value_name, existing] : node.values) {
        if (registry_names_equal(value_name, name)) {
            existing = std::move(value);
            return;
        }
    }
    node.values.emplace_back(std::u16string(name), std::move(value));
}

void MemoryRegistry::set_string(RegistryRoot root, std::u16string_view path, std::u16string_view name,
                                std::u16string_view text) {
    set(root, path, name, sz_value(text));
}

void MemoryRegistry::fail_enumeration_at(RegistryRoot root, std::u16string_view path, std::uint32_t index, int code) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path).failing_indexes[index] = code;
}

void MemoryRegistry::fail_enumeration_from(RegistryRoot root, std::u16string_view path, std::uint32_t index, int code) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path).failing_from = std::make_pair(index, code);
}

void MemoryRegistry::fail_open(RegistryRoot root, std::u16string_view path, int code) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path).open_failure = code;
}

// Each call appends. query_value takes the first matching entry, so a later call for the same name
// has no effect.
void MemoryRegistry::fail_query(RegistryRoot root, std::u16string_view path, std::u16string_view name, int code) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path).query_failures.emplace_back(std::u16string(name), code);
}

void MemoryRegistry::fail_writes(RegistryRoot root, std::u16string_view path, int code) {
    std::lock_guard lock(shared_->mutex);
    make(shared_->root(root), path).write_failure = code;
}

// Unlike the other fault setters, this does not create the key. The match is against the whole
// folded string, so the skipping of empty names by components_of does not apply.
void MemoryRegistry::fail_create(RegistryRoot root, std::u16string_view path, int code) {
    std::lock_guard lock(shared_->mutex);
    shared_->create_failures.push_back({root, fold_registry_name(path), code});
}

bool MemoryRegistry::has_key(RegistryRoot root, std::u16string_view path) const {
    std::lock_guard lock(shared_->mutex);
    return walk(shared_->root(root), components_of(path)) != nullptr;
}

// Reads through no key, so access, query_failures and open_failure do not apply.
std::optional<RegistryValue> MemoryRegistry::value(RegistryRoot root, std::u16string_view path,
                                                   std::u16string_view name) const {
    std::lock_guard lock(shared_->mutex);
    Node* node = walk(shared_->root(root), components_of(path));
    if (!node) return std::nullopt;
    for (const auto& [value_name, value] : node->values)
        if (registry_names_equal(value_name, name)) return value;
    return std::nullopt;
}

int MemoryRegistry::root_opens() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->root_opens;
}

}  // namespace velm::testing
