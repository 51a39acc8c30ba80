// memlab's CSV rows: each value's shortest text, also where a row holds the
// same value more than once (the writer copies the text it made earlier in
// the row, found by the value's bits).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace {

// The table as the writer must give it, each value formatted by itself.
std::string each_alone(const memsim::Trajectory& tr)
{
    std::string s;
    for (const std::string& c : tr.columns) s += c + ",";
    s += "event\n";
    for (size_t r = 0; r < tr.rows(); ++r) {
        for (size_t c = 0; c < tr.width(); ++c) {
            char buf[32];
            s.append(buf, std::to_chars(buf, buf + sizeof buf, tr.at(r, c)).ptr);
            s += ',';
        }
        s += std::to_string(tr.kind[r]) + "\n";
    }
    return s;
}

memsim::Trajectory table(size_t width, const std::vector<std::vector<double>>& rows)
{
    memsim::Trajectory tr;
    for (size_t c = 0; c < width; ++c) tr.columns.push_back("c" + std::to_string(c));
    for (const std::vector<double>& row : rows) {
        tr.values.insert(tr.values.end(), row.begin(), row.end());
        tr.kind.push_back(static_cast<int8_t>(tr.kind.size() % 3));
    }
    return tr;
}

std::string written(const memsim::Trajectory& tr)
{
    std::ostringstream out;
    memlab::write_csv(out, tr);
    return out.str();
}

TEST(CsvWriter, RepeatedValuesGetTheTextOfEachAlone)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double next = std::nextafter(1.0, 2.0);
    // Equal values next to each other and apart, zeros of both signs, values
    // one ulp apart, the special values; a value of one row that the next
    // row holds elsewhere (its text there is not at the same place).
    const memsim::Trajectory tr = table(6, {
                                               {0.0, 0.25, 0.0, 0.25, -0.0, -0.0},
                                               {1.0, next, 1.0, next, 1e-300, 1e-300},
                                               {inf, -inf, nan, inf, -inf, nan},
                                               {2.5e-9, 12820.0, -7.343957408343475e-06, 12820.0, 2.5e-9, 0.0},
                                               {12820.0, 0.0, 2.5e-9, 3.0, 3.0, 12820.0},
                                               {5e-324, -5e-324, 5e-324, 1.7976931348623157e308, -1.7976931348623157e308, 5e-324},
                                           });
    EXPECT_EQ(written(tr), each_alone(tr));
}

TEST(CsvWriter, WideRowsWithManyEqualValues)
{
    // 700 columns drawn from 350 values: the table of values written in a
    // row is larger than its first size, and values share its slots.
    const size_t width = 700;
    std::vector<std::vector<double>> rows;
    for (size_t r = 0; r < 5; ++r) {
        std::vector<double> row;
        for (size_t c = 0; c < width; ++c) row.push_back(std::ldexp(1.0 + static_cast<double>((c * 7 + r) % 350), static_cast<int>(c % 3)) / 3.0);
        rows.push_back(row);
    }
    const memsim::Trajectory tr = table(width, rows);
    EXPECT_EQ(written(tr), each_alone(tr));
}

} // namespace
