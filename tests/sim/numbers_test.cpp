// The one reader of numbers with scale suffixes and units.
#include <gtest/gtest.h>

#include "numbers.h"

namespace {

// Runs the number reader through its two entry points: try_parse_number shows a refusal as an
// empty optional, parse_number as a NumberError whose message starts from the caller's label. The
// table of good texts must give the same value through both, and the refused texts must fail
// through both.
struct Case {
    const char* text;
    double value;
};

TEST(Numbers, ReadsScaleSuffixesAndIgnoresUnits)
{
    // Exponent and suffix multiply: "2.5e3k" is 2500 * 1000 = 2.5e6. A lone m is milli in either
    // unit, while "meg" is matched as a whole, so "3megohm" is 3e6 and not 3e-3.
    const Case cases[] = {
        {"0", 0.0},
        {"-2.5", -2.5},
        {"+3", 3.0},
        {".5", 0.5},
        {"1e-3", 1e-3},
        {"1.5E3", 1500.0},
        {"16k", 16e3},
        {"16K", 16e3},
        {"2ms", 2e-3},
        {"10nm", 10e-9},
        {"1meg", 1e6},
        {"1.5MEG", 1.5e6},
        {"3megohm", 3e6},
        {"1f", 1e-15},
        {"4p", 4e-12},
        {"7u", 7e-6},
        {"2g", 2e9},
        {"1t", 1e12},
        {"5V", 5.0},
        {"100ohm", 100.0},
        {"1e-14m", 1e-17},
        {"2.5e3k", 2.5e6},
        {"1Hz", 1.0},
        {"-1mA", -1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = memsim::try_parse_number(c.text);
        // Stops here on an empty optional, since the next line dereferences it.
        ASSERT_TRUE(v.has_value());
        EXPECT_DOUBLE_EQ(*v, c.value);
        EXPECT_DOUBLE_EQ(memsim::parse_number(c.text, "x"), c.value);
    }
}

TEST(Numbers, RefusesWhatIsNotANumberWithTheTextInTheMessage)
{
    // Spaces count as faults on either side, and digits may not follow a suffix ("1k2"). The C
    // library's strtod would take "nan", "inf" and "0x10"; this reader must not.
    const char* bad[] = {"", " ", "k", "abc", "1 2", "1k2", "1,5", "nan", "inf", "-inf", "0x10", "--1", "1.2.3", "1k ", " 1"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(memsim::try_parse_number(text).has_value());
        try {
            memsim::parse_number(text, "--param R_on");
            ADD_FAILURE() << "accepted";
        } catch (const memsim::NumberError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("--param R_on: \"") + text + "\" is not a number"), std::string::npos)
                << e.what();
        }
    }
}

TEST(Numbers, RefusesValuesOutsideTheRangeOfADouble)
{
    // "1e306k" has a mantissa that fits, but the scaled 1e309 passes the largest double, about
    // 1.8e308, so the range must hold after scaling too.
    for (const char* text : {"1e400", "-1e400", "1e306k", "1e300t"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(memsim::try_parse_number(text).has_value());
        EXPECT_THROW(memsim::parse_number(text, "t_end"), memsim::NumberError);
    }
    EXPECT_DOUBLE_EQ(*memsim::try_parse_number("1e-400"), 0.0); // underflow reads as zero
    EXPECT_DOUBLE_EQ(*memsim::try_parse_number("1e"), 1.0);     // the unit "e", as circuit simulators read it
}

} // namespace
