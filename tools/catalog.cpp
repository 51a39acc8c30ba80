/*
 * Forwards lookups to memhost and memsim and keeps no state, so built asks for the list on each
 * call.
 */
#include "catalog.h"

#include "run.h"

namespace memlab {

std::vector<Entry> built() { return memhost::built_plugin_list(); }

std::vector<Entry> deliverables() { return memhost::first_variants(built()); }

std::string resolve(const std::string& what, const std::string& target) { return memsim::resolve_plugin(what, target); }

} // namespace memlab
