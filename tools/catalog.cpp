#include "catalog.h"

#include <stdexcept>
#include <sys/stat.h>

#include "input_file.h"

namespace memlab {

std::vector<Entry> built() { return memhost::built_plugin_list(); }

std::vector<Entry> deliverables() { return memhost::first_variants(built()); }

std::string resolve(const std::string& what, const std::string& target)
{
    if (what.find('/') != std::string::npos || (what.size() > 3 && what.compare(what.size() - 3, 3, ".so") == 0)) {
        // A FIFO or a device would hang or stream the loader; a missing file
        // is left to the loader's own message.
        struct stat st { };
        if (::stat(what.c_str(), &st) == 0) memsim::require_regular_file(what, "plug-in");
        return what;
    }
    for (const Entry& e : built())
        if (e.name == what && (target.empty() || e.variant.rfind(target + "-", 0) == 0)) return e.file;
    throw std::runtime_error("no built plug-in named \"" + what + "\"" + (target.empty() ? "" : " for target " + target) +
                             " (memlab list shows them)");
}

} // namespace memlab
