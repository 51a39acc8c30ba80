/*
 * Hands out functions exported by memlab's modules, opening each file at its first use and keeping
 * it in a table for the life of the process. A file enters the table only after its version has
 * matched, so a refused module is tried afresh by the next call.
 */
#include "modules.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "dynlib.h"
#include "layout.h"

namespace memlab {

void* module_export(const std::string& file, const std::string& purpose, const char* symbol)
{
    static std::mutex lock;
    // Never destroyed (see the header).
    static auto* loaded = new std::map<std::string, std::unique_ptr<memhost::DynamicLibrary>>;
    // Held through the loading too, so two threads asking for the same file cannot both open it.
    const std::lock_guard<std::mutex> hold(lock);
    const std::string relative = "../lib/memlab/" + file;
    auto it = loaded->find(file);
    if (it == loaded->end()) {
        const std::string path = memhost::near_program({relative});
        if (path.empty()) {
            const std::string dir = memhost::program_dir();
            throw std::runtime_error(purpose + ": the module " + (dir.empty() ? relative : dir + "/" + relative) +
                                     " is missing (it is built and installed with memlab)");
        }
        auto module = std::make_unique<memhost::DynamicLibrary>();
        std::string error;
        if (!module->open(path, error)) throw std::runtime_error(purpose + ": cannot load " + path + ": " + error);
        const auto version = reinterpret_cast<MlModuleVersion>(module->symbol(ML_MODULE_VERSION_SYMBOL));
        if (!version) throw std::runtime_error(purpose + ": " + path + " is not a memlab module (no " ML_MODULE_VERSION_SYMBOL ")");
        // Compares the characters, since each side has its own copy of the text.
        if (std::string(version()) != ML_VERSION)
            throw std::runtime_error(purpose + ": " + path + " belongs to memlab " + version() + ", not to this memlab " + ML_VERSION);
        it = loaded->emplace(file, std::move(module)).first;
    }
    void* found = it->second->symbol(symbol);
    if (!found) throw std::runtime_error(purpose + ": " + file + " has no " + symbol);
    return found;
}

} // namespace memlab
