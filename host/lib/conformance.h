// Checks every plug-in must pass, whatever its component: the registration
// rules, complete and bounded outputs, derivatives that match the residuals,
// patterns that cover what each equation reads, no allocation while evaluating.
#ifndef ML_HOST_CONFORMANCE_H
#define ML_HOST_CONFORMANCE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin.h"

namespace memhost {

// A derivative entry that differs from the finite difference on purpose.
struct DerivativeException {
    int equation;
    int input;
    std::string reason;
};

struct ConformanceOptions {
    ParamMap params;                                         // overrides of the sampled parameter values
    std::map<std::string, std::pair<double, double>> ranges; // magnitude range of an input, by name
    int samples = 6;                                         // sampled input points
    unsigned seed = 12345;
    std::vector<DerivativeException> derivative_exceptions;
};

struct CheckResult {
    std::string name;
    std::vector<std::string> failures;
    bool ok() const { return failures.empty(); }
};

struct ConformanceReport {
    std::string file;
    std::vector<CheckResult> checks;
    bool ok() const;
    std::string text() const; // readable report, one line per check and failure
};

ConformanceReport check_conformance(const std::string& file, const ConformanceOptions& options = {});

// The options a deliverable's checks run with: the "conformance" entry of its
// preset file (presets/<name>.json), the defaults when the file or the entry is
// absent. A few deliverables have derivatives that differ from finite
// differences on purpose. Throws std::runtime_error naming the file and the
// fault when the entry is malformed.
ConformanceOptions conformance_profile(const std::string& deliverable);
// The profile of the deliverable a plug-in file is named after.
ConformanceOptions conformance_profile_of_file(const std::string& file);

// The options of the "conformance" entry of a preset file's text; `where`
// names the file in error messages.
ConformanceOptions conformance_options(const std::string& json_text, const std::string& where);

} // namespace memhost

#endif
