#include "test_support.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace mltest {

const std::vector<BuiltPlugin>& built_plugins()
{
    static const std::vector<BuiltPlugin> list = [] {
        std::vector<BuiltPlugin> out;
        std::ifstream in(ML_PLUGIN_LIST);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            BuiltPlugin p;
            if (std::getline(fields, p.name, '\t') && std::getline(fields, p.variant, '\t') && std::getline(fields, p.file))
                out.push_back(p);
        }
        return out;
    }();
    return list;
}

std::vector<BuiltPlugin> variants_of(const std::string& name)
{
    std::vector<BuiltPlugin> out;
    for (const BuiltPlugin& p : built_plugins())
        if (p.name == name) out.push_back(p);
    return out;
}

std::string fixture(const std::string& name) { return std::string(ML_FIXTURE_DIR) + "/" + name + ".so"; }

std::shared_ptr<memhost::Plugin> load(const BuiltPlugin& plugin)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<memhost::Plugin>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = cache[plugin.file];
    if (!slot) slot = memhost::Plugin::load(plugin.file);
    return slot;
}

uint64_t bits(double value)
{
    uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

namespace {
std::map<std::string, memhost::ConformanceOptions>& options_registry()
{
    static std::map<std::string, memhost::ConformanceOptions> registry;
    return registry;
}
}  // namespace

void register_conformance_options(const std::string& name, memhost::ConformanceOptions options)
{
    options_registry()[name] = std::move(options);
}

memhost::ConformanceOptions conformance_options(const std::string& name)
{
    auto it = options_registry().find(name);
    return it == options_registry().end() ? memhost::ConformanceOptions{} : it->second;
}

}  // namespace mltest
