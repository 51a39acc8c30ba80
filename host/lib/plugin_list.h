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

// Reads a plug-in list; throws std::runtime_error when the file cannot be read.
std::vector<ListedPlugin> read_plugin_list(const std::string& path);

// The list of the build this library belongs to.
std::vector<ListedPlugin> built_plugin_list();

// The first listed variant of each deliverable, in list order.
std::vector<ListedPlugin> first_variants(const std::vector<ListedPlugin>& list);

// The file of a plug-in named by the user: a path (contains '/' or ends in
// ".so") is taken as it is; a deliverable name gives the first variant of this
// build, or the one of `target` (win32, win64, maci64). Throws
// std::runtime_error for a name the build did not make.
std::string resolve_plugin(const std::string& what, const std::string& target = "");

} // namespace memhost

#endif
