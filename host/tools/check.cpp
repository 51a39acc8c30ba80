// memlab check: the conformance checks on one plug-in file.
#include <iostream>

#include "commands.h"
#include "conformance.h"

namespace memlab {

int check(const std::string& file, const std::vector<std::pair<std::string, double>>& params)
{
    memhost::ConformanceOptions options;
    for (const auto& [name, value] : params) options.params[name] = value;
    memhost::ConformanceReport report = memhost::check_conformance(file, options);
    std::cout << report.text();
    return report.ok() ? 0 : 1;
}

}  // namespace memlab
