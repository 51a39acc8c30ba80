// The list of plug-ins a build made (plugins.tsv): one line per file,
// "name<TAB>variant<TAB>file", where the variant is "<target>-<arch>".
#ifndef ML_HOST_PLUGIN_LIST_H
#define ML_HOST_PLUGIN_LIST_H

#include <string>
#include <vector>

namespace memhost {

struct ListedPlugin {
    std::string name;    // deliverable name
    std::string variant; // e.g. "win32-x86_64", "win32-i386", "win64-mexw64"
    std::string file;
    std::string target() const { return variant.substr(0, variant.find('-')); } // win32, win64, maci64
};

// Reads a plug-in list; a relative file name in it is taken from the list's
// folder. Throws std::runtime_error when the file cannot be read.
std::vector<ListedPlugin> read_plugin_list(const std::string& path);
// The whole text of a plug-in list file; throws as read_plugin_list.
std::string read_plugin_list_text(const std::string& path);
// The list from its text, already read from `path`.
std::vector<ListedPlugin> parse_plugin_list(const std::string& text, const std::string& path);

// The list next to the running program (plugin_list_path()).
std::vector<ListedPlugin> built_plugin_list();

// The first listed variant of each deliverable, in list order.
std::vector<ListedPlugin> first_variants(const std::vector<ListedPlugin>& list);

} // namespace memhost

#endif
