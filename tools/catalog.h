// The plug-ins this build made (plugins.tsv) and how memlab finds one by
// deliverable name or file.
#ifndef ML_TOOLS_CATALOG_H
#define ML_TOOLS_CATALOG_H

#include <string>
#include <vector>

#include "plugin_list.h"

namespace memlab {

using Entry = memhost::ListedPlugin;

// Every plug-in of the build, in list order.
std::vector<Entry> built();
// One plug-in per deliverable: the first variant listed.
std::vector<Entry> deliverables();

// A file path (contains '/' or ends in ".so") is taken as it is; a name
// gives the first variant built, or the one of `target` (win32, win64,
// maci64). Throws std::runtime_error for an unknown name, and for a path
// that names something other than a regular file.
std::string resolve(const std::string& what, const std::string& target);

} // namespace memlab

#endif
