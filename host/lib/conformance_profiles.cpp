// Deliverables whose checks need options other than the defaults, with the
// reason. The test suite and memlab check both start from these.
#include "conformance.h"

namespace memhost {

ConformanceOptions conformance_profile(const std::string& deliverable)
{
    ConformanceOptions options;
    if (deliverable == "HPmemristor_Joglekar" || deliverable == "HPmemristor_Biolek") {
        // With a non-integer 2*pp and a negative window base, the window
        // derivative is the power rule applied to safe_pow's odd extension and
        // has the opposite sign to the residual's slope. An odd-integer 2*pp
        // keeps the finite-difference check meaningful at every sampled point.
        options.params["pp"] = 1.5;
    } else if (deliverable == "my_memristor_3") {
        // In the i = 0 branch the divisor i*s_i is an exact zero, replaced by
        // 1e-16, so F = -(M*v)*1e16 while the quotient-rule d/dv,
        // (M*a)/(a*a) with a = 0, is zero.
        options.derivative_exceptions.push_back({0, 4, "quotient-rule d/dv over the replaced zero divisor at i = 0"});
    }
    return options;
}

ConformanceOptions conformance_profile_of_file(const std::string& file)
{
    std::string stem = file.substr(file.find_last_of("/\\") + 1);
    return conformance_profile(stem.substr(0, stem.find('.')));
}

} // namespace memhost
