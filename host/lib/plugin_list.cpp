/*
 * Turns a tab-separated list file into ListedPlugin records and can thin them to one per name.
 * Reading and parsing are separate steps, so text already in memory can be parsed, with the path
 * used only to resolve relative file names.
 */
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
    std::istringstream in(text);
    std::vector<ListedPlugin> out;
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a CRLF ending would otherwise leave its CR on the
        // file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        ListedPlugin p;
        // Lines with fewer than three fields, or an empty third, are skipped silently; the last
        // field keeps any further tabs.
        if (std::getline(fields, p.name, '\t') && std::getline(fields, p.variant, '\t') && std::getline(fields, p.file)) {
            // A relative file name is relative to the list's own folder (a
            // name from the root is absolute, also under Wine).
            const std::filesystem::path f(p.file);
            // For example, "../bin/a" listed in "out/plugins.tsv" becomes "bin/a".
            if (!f.has_root_directory()) p.file = (std::filesystem::path(path).parent_path() / f).lexically_normal().string();
            out.push_back(p);
        }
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
