/*
 * Plants an Uninstall entry for a test. It builds the program and uninstaller paths in the given
 * folder and, when asked, writes small placeholder files there. It then sets four string values
 * under the current user's Uninstall key named by subkey and returns the two paths.
 */
#include "support/installed_app_files.h"

#include "common/text.h"
#include "support/scoped_data_folder.h"

namespace velm::testing {

InstalledFiles install_app_entry(MemoryRegistry& registry, const std::filesystem::path& folder,
                                 const std::string& subkey, const std::string& display_name, const std::string& version,
                                 FilesOnDisk files) {
    InstalledFiles installed{folder / (subkey + ".exe"), folder / "unins000.exe"};
    if (files == FilesOnDisk::Written) {
        write_whole_file(installed.program, "program");
        write_whole_file(installed.uninstaller, "uninstaller");
    }
    const std::u16string path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + utf8_to_utf16(subkey);
    auto put = [&](std::u16string_view name, const std::string& text) {
        registry.set_string(RegistryRoot::CurrentUser, path, name, utf8_to_utf16(text));
    };
    put(u"DisplayName", display_name);
    put(u"DisplayVersion", version);
    // The icon value is the quoted program path followed by ",0". The uninstall command is the
    // quoted uninstaller path followed by /SILENT.
    put(u"DisplayIcon", "\"" + installed.program.string() + "\",0");
    put(u"UninstallString", "\"" + installed.uninstaller.string() + "\" /SILENT");
    return installed;
}

}  // namespace velm::testing
