// Numbers for people: an SI prefix on a plain unit ("4.422 nm", "62.5 µS"),
// a power of ten otherwise ("1×10⁻¹⁴ m^2/(V s)"), a few significant digits,
// and numerical noise shown as 0.
#ifndef ML_TOOLS_SI_FORMAT_H
#define ML_TOOLS_SI_FORMAT_H

#include <string>

namespace memlab {

// `value` in `unit` with `digits` significant digits (trailing zeros
// dropped). A unit that is one SI symbol (m s V A Ω S C F H W Hz Wb T) takes
// a prefix from f to T; any other unit, and a value beyond those prefixes,
// gets a power of ten. A magnitude below `zero_below` is shown as 0. Number
// and unit are joined by a no-break space; "" and "1" are no unit. UTF-8.
std::string si(double value, const std::string& unit, int digits = 4, double zero_below = 0.0);

} // namespace memlab

#endif
