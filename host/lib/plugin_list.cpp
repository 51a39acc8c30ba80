#include "plugin_list.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "layout.h"

namespace memhost {

std::string read_plugin_list_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the plug-in list " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<ListedPlugin> read_plugin_list(const std::string& path) { return parse_plugin_list(read_plugin_list_text(path), path); }

std::vector<ListedPlugin> parse_plugin_list(const std::string& text, const std::string& path)
{
    // Lines NAME<tab>VARIANT<tab>FILE (the file name may hold tabs); others
    // are skipped. Read in place: every run that names a deliverable reads it.
    std::vector<ListedPlugin> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        const size_t tab1 = text.find('\t', start);
        const size_t tab2 = tab1 < stop ? text.find('\t', tab1 + 1) : std::string::npos;
        if (tab2 < stop - 1) {
            ListedPlugin p;
            p.name.assign(text, start, tab1 - start);
            p.variant.assign(text, tab1 + 1, tab2 - tab1 - 1);
            p.file.assign(text, tab2 + 1, stop - tab2 - 1);
            // A relative file name is relative to the list's own folder (a
            // name from the root is absolute, also under Wine).
            const std::filesystem::path f(p.file);
            if (!f.has_root_directory()) p.file = (std::filesystem::path(path).parent_path() / f).lexically_normal().string();
            out.push_back(std::move(p));
        }
        start = end + 1;
    }
    return out;
}

std::vector<ListedPlugin> built_plugin_list() { return read_plugin_list(plugin_list_path()); }

std::vector<ListedPlugin> first_variants(const std::vector<ListedPlugin>& list)
{
    std::vector<ListedPlugin> out;
    std::set<std::string> seen;
    for (const ListedPlugin& p : list)
        if (seen.insert(p.name).second) out.push_back(p);
    return out;
}

} // namespace memhost
