#include "platform/regfile/file_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/environment.h"
#include "common/file_io.h"
#include "common/os_error.h"
#include "common/text.h"
#include "platform/regfile/atomic_file.h"
#include "platform/regfile/autostart_entry.h"
#include "platform/regfile/reg_document.h"
#include "platform/regfile/reg_encoding.h"
#include "platform/regfile/reg_text.h"
#include "platform/regfile/reg_tree.h"

namespace velm::regfile {

using Path = std::vector<std::u16string>;

namespace {

RegistryResult<RegFileText> read_reg_file(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes.ok()) return failure_of(bytes);
    return decode_reg_file(bytes.value());
}

}  // namespace

struct FileRegistry::State {
    RegistryFolders folders;

    std::filesystem::path file_of(RegistryRoot root) const {
        return folders.registry / (std::string(root_name(root)) + ".reg");
    }
    static std::string_view root_name(RegistryRoot root) {
        return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    }

    // The part of the root's file at and below `path`, read now.
    RegistryResult<std::shared_ptr<const RegNode>> read_tree(RegistryRoot root, const Path& path) const {
        auto file = read_reg_file(file_of(root));
        if (!file.ok()) return failure_of(file);
        return std::shared_ptr<const RegNode>(parse_reg_tree(file.value().text, root_name(root), path));
    }

    // One change of the root's file under its lock: read, change, replace.
    // `change` answers whether the file needs writing; `after` runs once the
    // change stands, still under the lock, so the autostart entries follow
    // the changes of the file in the same order.
    RegistryStatus change_file(RegistryRoot root, const std::function<RegistryResult<bool>(RegDocument&)>& change,
                               const std::function<RegistryStatus()>& after = {}) const;
};

namespace {

// Every write in this process, whatever the file; writes are rare and short.
std::mutex& process_write_mutex() {
    static auto* mutex = new std::mutex();  // never destroyed: detached threads may write at exit
    return *mutex;
}

// Waits for the process's write mutex until the deadline. It looks again every
// 2 ms rather than using std::timed_mutex, whose wait (pthread_mutex_clocklock)
// ThreadSanitizer can't see, so every unlock would read as a fault there.
std::unique_lock<std::mutex> lock_writes_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(process_write_mutex(), std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        (void)lock.try_lock();
    }
    return lock;
}

const std::u16string_view run_key_path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool is_run_key(RegistryRoot root, const Path& path) {
    if (root != RegistryRoot::CurrentUser) return false;
    return key_paths_equal(path, *split_key_path(run_key_path));
}

// The command a Run value holds: its text up to the first NUL, for the string
// types; nothing for any other type.
std::optional<std::string> run_command(const RegistryValue& value) {
    if (value.type != RegistryType::Sz && value.type != RegistryType::ExpandSz) return std::nullopt;
    std::u16string units = utf16_units_of(value.data);
    return utf16_to_utf8(std::u16string_view(units).substr(0, units.find(u'\0')));
}

class SnapshotKey;

// A key opened with the right to write: every call reads or changes the file
// as it is at that moment.
class LiveKey : public RegistryKey {
public:
    LiveKey(std::shared_ptr<const FileRegistry::State> state, RegistryRoot root, Path path, KeyAccess access)
        : state_(std::move(state)), root_(root), path_(std::move(path)), access_(access) {}

    SubkeyEnumeration enumerate_subkey(std::uint32_t index, std::size_t name_buffer_units) const override;
    RegistryResult<std::unique_ptr<RegistryKey>> open_subkey(std::u16string_view name, KeyAccess access) const override;
    RegistryResult<RegistryValue> query_value(std::u16string_view name) const override;
    RegistryStatus set_value(std::u16string_view name, const RegistryValue& value) override;
    RegistryStatus delete_value(std::u16string_view name) override;

private:
    RegistryResult<std::unique_ptr<SnapshotKey>> snapshot() const;

    std::shared_ptr<const FileRegistry::State> state_;
    RegistryRoot root_;
    Path path_;
    KeyAccess access_;
};

// A key opened for reading: answers from the copy of the file read when the
// first key of its tree was opened.
class SnapshotKey : public RegistryKey {
public:
    SnapshotKey(std::shared_ptr<const FileRegistry::State> state, RegistryRoot root, Path path,
                std::shared_ptr<const RegNode> tree, const RegNode* node)
        : state_(std::move(state)), root_(root), path_(std::move(path)), tree_(std::move(tree)), node_(node) {}

    SubkeyEnumeration enumerate_subkey(std::uint32_t index, std::size_t name_buffer_units) const override {
        if (index >= node_->children.size()) return SubkeyEnumeration::no_more_entries();
        const auto& name = node_->children[index]->name;
        if (name.size() + 1 > name_buffer_units)
            return SubkeyEnumeration::failed(registry_error(registry_code::more_data));
        return SubkeyEnumeration::entry(name);
    }

    RegistryResult<std::unique_ptr<RegistryKey>> open_subkey(std::u16string_view name,
                                                             KeyAccess access) const override {
        auto components = split_key_path(name);
        if (!components) return registry_error(registry_code::invalid_parameter);
        const RegNode* node = find_node(*node_, *components);
        if (!node) return registry_error(registry_code::file_not_found);
        Path path = path_;
        path.insert(path.end(), components->begin(), components->end());
        if (access != KeyAccess::Read)
            return std::unique_ptr<RegistryKey>(std::make_unique<LiveKey>(state_, root_, std::move(path), access));
        return std::unique_ptr<RegistryKey>(std::make_unique<SnapshotKey>(state_, root_, std::move(path), tree_, node));
    }

    RegistryResult<RegistryValue> query_value(std::u16string_view name) const override {
        const RegistryValue* value = node_->find_value(name);
        if (!value) return registry_error(registry_code::file_not_found);
        return *value;
    }

    RegistryStatus set_value(std::u16string_view, const RegistryValue&) override {
        return registry_error(registry_code::access_denied);
    }
    RegistryStatus delete_value(std::u16string_view) override { return registry_error(registry_code::access_denied); }

private:
    std::shared_ptr<const FileRegistry::State> state_;
    RegistryRoot root_;
    Path path_;
    std::shared_ptr<const RegNode> tree_;  // keeps node_ alive
    const RegNode* node_;
};

RegistryResult<std::unique_ptr<SnapshotKey>> LiveKey::snapshot() const {
    // Querying needs more than the right to set values, as on Windows.
    if (access_ == KeyAccess::SetValue) return registry_error(registry_code::access_denied);
    auto tree = state_->read_tree(root_, path_);
    if (!tree.ok()) return failure_of(tree);
    const RegNode* node = find_node(*tree.value(), path_);
    if (!node) return registry_error(registry_code::key_deleted);
    return std::make_unique<SnapshotKey>(state_, root_, path_, tree.value(), node);
}

SubkeyEnumeration LiveKey::enumerate_subkey(std::uint32_t index, std::size_t name_buffer_units) const {
    auto key = snapshot();
    if (!key.ok()) return SubkeyEnumeration::failed(key.error());
    return key.value()->enumerate_subkey(index, name_buffer_units);
}

RegistryResult<std::unique_ptr<RegistryKey>> LiveKey::open_subkey(std::u16string_view name, KeyAccess access) const {
    auto key = snapshot();
    if (!key.ok()) return failure_of(key);
    return key.value()->open_subkey(name, access);
}

RegistryResult<RegistryValue> LiveKey::query_value(std::u16string_view name) const {
    auto key = snapshot();
    if (!key.ok()) return failure_of(key);
    return key.value()->query_value(name);
}

RegistryStatus LiveKey::set_value(std::u16string_view name, const RegistryValue& value) {
    if (access_ == KeyAccess::Read) return registry_error(registry_code::access_denied);
    std::optional<std::u16string> stored_name;
    return state_->change_file(
        root_,
        [&](RegDocument& document) -> RegistryResult<bool> {
            // A Run value that no autostart entry could start exactly is not
            // stored either, so the value and its entry never disagree.
            if (is_run_key(root_, path_))
                if (auto command = run_command(value); command)
                    if (auto checked = check_autostart_command(*command); !checked.ok()) return checked.error();
            stored_name = document.set_value(path_, name, value);
            if (!stored_name) return registry_error(registry_code::invalid_parameter);
            return true;
        },
        [&]() -> RegistryStatus {
            if (!is_run_key(root_, path_) || stored_name->empty()) return {};
            std::string value_name = utf16_to_utf8(*stored_name);
            if (auto command = run_command(value))
                return write_autostart_entry(state_->folders.autostart, value_name, *command);
            return remove_autostart_entry(state_->folders.autostart, value_name);
        });
}

RegistryStatus LiveKey::delete_value(std::u16string_view name) {
    if (access_ == KeyAccess::Read) return registry_error(registry_code::access_denied);
    std::optional<std::u16string> stored_name;
    auto status = state_->change_file(
        root_,
        [&](RegDocument& document) -> RegistryResult<bool> {
            stored_name = document.delete_value(path_, name);
            return stored_name.has_value();
        },
        [&]() -> RegistryStatus {
            // Also when the value was gone already: an entry left behind by an
            // earlier failure must not keep starting the program.
            if (!is_run_key(root_, path_) || name.empty()) return {};
            return remove_autostart_entry(state_->folders.autostart,
                                          utf16_to_utf8(stored_name.value_or(std::u16string(name))));
        });
    if (!status.ok()) return status;
    if (!stored_name) return registry_error(registry_code::file_not_found);
    return {};
}

}  // namespace

namespace {

RegistryError io_error(std::string text) { return RegistryError{registry_code::registry_io_failed, std::move(text)}; }

// The file that a write of `file` really replaces, through any links, named
// so that every name of it gives the same path and therefore the same lock.
RegistryResult<std::filesystem::path> written_file(const std::filesystem::path& file) {
    auto destination = followed_target(file);
    if (!destination) return io_error(destination.error());
    // Something else than a file there (a folder, a device) is unreadable, and
    // no lock is made beside it: it may lie in a folder that isn't ours.
    struct stat info {};
    if (::lstat(destination->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        auto read = read_reg_file(*destination);
        return read.ok() ? io_error(os_error_text(EINVAL)) : failure_of(read);
    }
    const std::filesystem::path folder = destination->parent_path();
    if (Status created = create_private_folders(folder); !created) return io_error(created.error());
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    if (error) return io_error(os_error_text(error));
    return canonical / destination->filename();
}

}  // namespace

RegistryStatus FileRegistry::State::change_file(RegistryRoot root,
                                                const std::function<RegistryResult<bool>(RegDocument&)>& change,
                                                const std::function<RegistryStatus()>& after) const {
    // One bound for both waits, so that no caller (start-up runs on the main
    // thread) waits longer than lock_wait_bound for another writer.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait_bound;
    const auto file = file_of(root);
    auto lock = lock_writes_until(deadline);
    if (!lock.owns_lock()) return io_error(locked_by_another_process_text(file));
    if (Status created = create_private_folders(folders.registry); !created) return io_error(created.error());
    std::filesystem::path target;
    std::optional<FileLock> file_lock;
    while (!file_lock) {
        auto written = written_file(file);
        if (!written.ok()) return failure_of(written);
        auto locked = FileLock::beside(written.value(), deadline);
        if (!locked) return io_error(locked.error());
        // A link turned to another file meanwhile: that file's lock is the one to hold.
        auto still = written_file(file);
        if (!still.ok()) return failure_of(still);
        if (still.value() != written.value()) continue;
        target = written.value();
        file_lock.emplace(std::move(*locked));
    }
    // A file that can't be read is never written over.
    auto read = read_reg_file(target);
    if (!read.ok()) return failure_of(read);
    RegDocument document(read.value().text, root_name(root));
    auto needs_writing = change(document);
    if (!needs_writing.ok()) return failure_of(needs_writing);
    if (needs_writing.value()) {
        // In the file's own encoding, and to the linked file in place of the
        // link, so that a hand-kept file stays as its keeper made it.
        auto replaced = replace_file_atomically(target, encode_reg_file(document.text(), read.value().encoding));
        if (!replaced.ok()) return replaced;
    }
    return after ? after() : RegistryStatus();
}

Result<RegistryFolders> resolve_registry_folders(const Environment& environment) {
    std::filesystem::path config_home;
    if (auto xdg = absolute_folder_variable(environment, "XDG_CONFIG_HOME")) config_home = *xdg;
    else if (auto home = home_folder(environment)) config_home = std::filesystem::path(*home) / ".config";
    // A relative folder would move with the working folder: it counts as unset.
    auto explicit_folder = absolute_folder_variable(environment, "VELM_REGISTRY_DIR");
    if (config_home.empty() && !explicit_folder)
        return fail("Neither HOME nor XDG_CONFIG_HOME names an absolute folder for the registry files.");
    RegistryFolders folders;
    folders.registry =
        explicit_folder ? std::filesystem::path(*explicit_folder) : config_home / "app.quor.velm" / "registry";
    // Without a configuration folder nothing can start at login; the entries
    // then go beside the registry files, where they harm nothing.
    folders.autostart = !config_home.empty() ? config_home / "autostart" : folders.registry / "autostart";
    return folders;
}

Result<RegistryFolders> registry_folders_from_environment() { return resolve_registry_folders(process_environment()); }

FileRegistry::FileRegistry(RegistryFolders folders)
    : state_(std::make_shared<const State>(State{std::move(folders)})) {}

Result<std::shared_ptr<FileRegistry>> FileRegistry::from_environment() {
    auto folders = registry_folders_from_environment();
    if (!folders.ok()) return failure_of(folders);
    return std::make_shared<FileRegistry>(std::move(folders.value()));
}

std::filesystem::path FileRegistry::file_of(RegistryRoot root) const { return state_->file_of(root); }

RegistryResult<std::unique_ptr<RegistryKey>> FileRegistry::open_key(RegistryRoot root, std::u16string_view path,
                                                                    KeyAccess access) const {
    auto components = split_key_path(path);
    if (!components) return registry_error(registry_code::invalid_parameter);
    auto tree = state_->read_tree(root, *components);
    if (!tree.ok()) return failure_of(tree);
    const RegNode* node = find_node(*tree.value(), *components);
    if (!node) return registry_error(registry_code::file_not_found);
    if (access != KeyAccess::Read)
        return std::unique_ptr<RegistryKey>(std::make_unique<LiveKey>(state_, root, std::move(*components), access));
    return std::unique_ptr<RegistryKey>(
        std::make_unique<SnapshotKey>(state_, root, std::move(*components), tree.value(), node));
}

RegistryResult<std::unique_ptr<RegistryKey>> FileRegistry::create_key(RegistryRoot root, std::u16string_view path,
                                                                      KeyAccess access) {
    auto components = split_key_path(path);
    if (!components) return registry_error(registry_code::invalid_parameter);
    auto status = state_->change_file(root, [&](RegDocument& document) -> RegistryResult<bool> {
        if (document.key_exists(*components)) return false;
        if (!document.ensure_key(*components)) return registry_error(registry_code::invalid_parameter);
        return true;
    });
    if (!status.ok()) return failure_of(status);
    if (access == KeyAccess::Read) return open_key(root, path, access);
    return std::unique_ptr<RegistryKey>(std::make_unique<LiveKey>(state_, root, std::move(*components), access));
}

}  // namespace velm::regfile
