// The gallery's numbers: SI prefixes on plain units, powers of ten on other
// units and beyond the prefixes, significant digits, noise shown as 0.
#include <gtest/gtest.h>

#include <cmath>

#include "si_format.h"

namespace {

TEST(SiFormat, PrefixesDigitsAndNoise)
{
    const std::string nb = "\u00a0";
    const struct {
        double value;
        const char* unit;
        int digits;
        double zero_below;
        std::string shown;
    } cases[] = {
        {4.42234e-9, "m", 4, 0, "4.422" + nb + "nm"},
        {5e-9, "m", 4, 0, "5" + nb + "nm"},
        {8e-5, "A", 4, 0, "80" + nb + "µA"},
        {16000, "Ω", 4, 0, "16" + nb + "kΩ"},
        {6.25e-5, "S", 4, 0, "62.5" + nb + "µS"},
        {-0.5, "V", 4, 0, "-500" + nb + "mV"},
        {999.96e-6, "A", 4, 0, "1" + nb + "mA"}, // rounds up into the next prefix
        {0.000912345, "s", 3, 0, "912" + nb + "µs"},
        {2.5e12, "Hz", 4, 0, "2.5" + nb + "THz"},
        {1e-18, "m", 4, 0, "1×10⁻¹⁸" + nb + "m"}, // below femto
        {1e-14, "m^2/(V s)", 4, 0, "1×10⁻¹⁴" + nb + "m^2/(V s)"},
        {1e8, "Ω/C", 4, 0, "1×10⁸" + nb + "Ω/C"},
        {0.1, "1", 4, 0, "0.1"},
        {3, "", 4, 0, "3"},
        {12345, "", 4, 0, "12345"},
        {123456, "", 4, 0, "1.235×10⁵"},
        {0.00012, "", 4, 0, "1.2×10⁻⁴"},
        {-1.869e-15, "C", 4, 1e-12, "0" + nb + "C"}, // below the tolerance
        {2.9e-19, "", 4, 1e-8, "0"},
        {2e-12, "C", 4, 1e-12, "2" + nb + "pC"}, // at the tolerance: shown
        {0.0, "V", 4, 0, "0" + nb + "V"},
        {std::nan(""), "V", 4, 0, "NaN" + nb + "V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, memlab::si(c.value, c.unit, c.digits, c.zero_below)) << c.value << " " << c.unit;
}

} // namespace
