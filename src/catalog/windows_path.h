#pragma once

// File names and parent folders of the paths that Windows installers write
// into the registry. Both "\" and "/" separate components, as on Windows,
// whatever the system this runs on; the texts are otherwise used as stored.

#include <string_view>

namespace velm {

// The last component: the text after the last separator (all of it when there is none).
std::string_view windows_file_name(std::string_view path);

// The path without its last component and the separators before it; a root
// keeps its separator ("C:\x.exe" gives "C:\", "/x.exe" gives "/"), and a bare
// file name gives "".
std::string_view windows_parent_folder(std::string_view path);

}  // namespace velm
