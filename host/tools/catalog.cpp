/*
 * Reads the tab-separated plug-in list at ML_PLUGIN_LIST and looks plug-ins up in it. The list is
 * read again on each call and nothing is cached, so the order of its lines decides which variant
 * stands for a name that occurs more than once.
 */
#include "catalog.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace memlab {

std::vector<Entry> built()
{
    std::vector<Entry> out;
    std::ifstream in(ML_PLUGIN_LIST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Entry e;
        if (std::getline(f, e.name, '\t') && std::getline(f, e.variant, '\t') && std::getline(f, e.file)) out.push_back(e);
    }
    return out;
}

std::vector<Entry> deliverables()
{
    std::vector<Entry> out;
    std::set<std::string> seen;
    for (const Entry& e : built())
        if (seen.insert(e.name).second) out.push_back(e);
    return out;
}

std::string resolve(const std::string& what, const std::string& target)
{
    if (what.find('/') != std::string::npos || (what.size() > 3 && what.compare(what.size() - 3, 3, ".so") == 0))
        return what;
    // Target "win32" accepts a variant starting with "win32-" but not "win32x"; an empty target
    // takes the first entry of that name.
    for (const Entry& e : built())
        if (e.name == what && (target.empty() || e.variant.rfind(target + "-", 0) == 0)) return e.file;
    throw std::runtime_error("no built plug-in named \"" + what + "\"" + (target.empty() ? "" : " for target " + target) +
                             " (memlab list shows them)");
}

}  // namespace memlab
