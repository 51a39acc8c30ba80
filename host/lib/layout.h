// Where a program of this project finds its data: next to its own
// executable, in the build tree's layout or in an installed tree's, so
// that neither carries a build path and both can be moved.
//
//   build tree               installed tree (cmake --install)
//   bin/memlab               bin/memlab
//   lib/libne_mli.so         lib/libne_mli.so
//   plugins/plugins.tsv      lib/memlab/plugins/plugins.tsv
//   share/memlab/presets/    share/memlab/presets/
#ifndef ML_HOST_LAYOUT_H
#define ML_HOST_LAYOUT_H

#include <string>
#include <vector>

namespace memhost {

// Folder of the running executable; "" when the system does not say. A
// library loaded into another program (the Python module) names the bin/
// folder of its tree instead with set_program_dir, once, before any lookup.
std::string program_dir();
void set_program_dir(const std::string& dir);

// The first of `relative` (paths from the program's folder) that exists,
// as an absolute path; "" when none does.
std::string near_program(const std::vector<std::string>& relative);

// The plug-in list: $MEMLAB_PLUGIN_LIST when set, else the one next to the
// program. Throws std::runtime_error naming the places looked at.
std::string plugin_list_path();

// The preset folder, preset_dir(), is declared in preset_files.h.

} // namespace memhost

#endif
