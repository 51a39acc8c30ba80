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

// memsim::resolve_plugin: a regular file as it is, or a deliverable's variant.
std::string resolve(const std::string& what, const std::string& target);

} // namespace memlab

#endif
