// memlab check: the conformance checks on one plug-in file.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "commands.h"
#include "conformance.h"

namespace memlab {

int check(const std::string& file, const std::vector<std::pair<std::string, double>>& params,
          const std::vector<std::string>& exceptions)
{
    // The file's profile is the starting point; given parameters replace its values, and the last
    // of a repeated name wins.
    memhost::ConformanceOptions options = memhost::conformance_profile_of_file(file);
    for (const auto& [name, value] : params) options.params[name] = value;
    for (const std::string& e : exceptions) {
        int eq = -1, input = -1;
        char end = 0;
        // The trailing %c catches leftover text: "2,1" converts two fields and passes, "2,1x"
        // converts three and is refused, and "2" converts only one.
        if (std::sscanf(e.c_str(), "%d,%d%c", &eq, &input, &end) != 2 || eq < 0 || input < 0)
            throw std::invalid_argument("--derivative-exception \"" + e + "\": expected EQUATION,INPUT (two indices)");
        options.derivative_exceptions.push_back({eq, input, "given with --derivative-exception"});
    }
    memhost::ConformanceReport report = memhost::check_conformance(file, options);
    std::cout << report.text();
    return report.ok() ? 0 : 1;
}

} // namespace memlab
