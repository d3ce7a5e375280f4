#pragma once

// The registry of this Linux build: one regedit-export text file per root key
// (HKEY_CURRENT_USER.reg, HKEY_LOCAL_MACHINE.reg) in one folder. A person may
// write entries into these files by hand; the program reads them afresh every
// time it opens a key.
//
// Reading: opening a key reads its root's file once and keeps the part of it
// at and below that key; the key and the subkeys opened from it answer from
// that copy (the registry of that moment). A missing file is an empty root.
// Writing: each change locks the file really written (within the process and
// between processes; for a link, beside the file it leads to, so that every
// name of one file shares one lock), waiting lock_wait_bound at most, reads it
// afresh, changes only the lines of that value or key, and replaces the file
// atomically. Values under the current user's
// Software\Microsoft\Windows\CurrentVersion\Run are also written as XDG
// autostart entries, so they start at login as on Windows.
//
// Threading: any number of threads may use one FileRegistry and its keys.

#include <filesystem>
#include <memory>

#include "common/environment.h"
#include "common/result.h"
#include "platform/registry.h"

namespace velm::regfile {

struct RegistryFolders {
    std::filesystem::path registry;   // holds the .reg files
    std::filesystem::path autostart;  // the XDG autostart folder
};

// VELM_REGISTRY_DIR, else $XDG_CONFIG_HOME/app.quor.velm/registry (else
// HOME/.config, else the account's home/.config); autostart is
// $XDG_CONFIG_HOME/autostart (else the same .config/autostart). A relative or
// empty variable counts as unset. Fails when no absolute folder is left.
Result<RegistryFolders> resolve_registry_folders(const Environment& environment);
// resolve_registry_folders of this process's environment now.
Result<RegistryFolders> registry_folders_from_environment();

class FileRegistry : public Registry {
public:
    explicit FileRegistry(RegistryFolders folders);

    // The file-backed registry at the folders named by the environment.
    static Result<std::shared_ptr<FileRegistry>> from_environment();

    RegistryResult<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::u16string_view path,
                                                          KeyAccess access) const override;
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(RegistryRoot root, std::u16string_view path,
                                                            KeyAccess access) override;

    std::filesystem::path file_of(RegistryRoot root) const;

    struct State;

private:
    std::shared_ptr<const State> state_;  // shared with the keys, which may outlive the registry
};

}  // namespace velm::regfile
