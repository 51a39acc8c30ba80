// Whole-process runs of crossbar arrays of the two kinds used in the
// comparisons (J: Joglekar devices at 0.5-0.8 V from 0.1-0.5 D; B: Biolek
// devices at 1-1.5 V from 0.1-0.9 D; 5 ohm wires, 100 ohm sense resistors,
// two periods of 1 Hz): `memlab run` on the deck `memlab crossbar` writes,
// and `ngspice -b` on the behavioural-source deck of the same array
// (reltol 1e-7, 0.5 ms step limit, where it completes). Each run's sense
// currents are held against the tightest ngspice run of that array when
// there is one. Prints one table row per run.
//
//   crossbar_bench [--sizes 8,16,32,64] [--ngspice 8,16] [--kinds J,B] [--dir DIR]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crossbar.h"
#include "ngspice_peer.h"
#include "numbers.h"

namespace {

// Sizes from "8,16,32" (each a whole number; 0 matches no size).
std::vector<int> list_of(const std::string& text, const char* option)
{
    std::vector<int> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty()) out.push_back(static_cast<int>(memsim::parse_whole(item, option, 0, 1 << 20)));
    return out;
}

memcircuit::CrossbarLayout array_of(char kind, int n)
{
    memcircuit::CrossbarLayout s;
    s.rows = s.cols = n;
    s.device = kind == 'J' ? "HPmemristor_Joglekar" : "HPmemristor_Biolek";
    s.params = {{"R_on", 100}, {"R_off", 16000}, {"D", 1e-8}, {"u_v", 1e-14}, {"pp", 1}};
    s.amp_lo = kind == 'J' ? 0.5 : 1.0;
    s.amp_hi = kind == 'J' ? 0.8 : 1.5;
    s.spread_lo = 0.1;
    s.spread_hi = kind == 'J' ? 0.5 : 0.9;
    return s;
}

// Wall time and peak memory of a child process run to its end.
struct Measured {
    int status = -1;
    double seconds = 0.0;
    long max_kb = 0;
};

Measured run(const std::vector<std::string>& argv)
{
    Measured m;
    m.status = peer::run_process(argv, &m.seconds, &m.max_kb);
    return m;
}

// Rows of time and the sense currents of memlab's CSV (output rows only).
std::vector<std::vector<double>> read_csv(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) continue; // the comment line
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) row.push_back(std::stod(cell));
        if (row.back() == 0.0) rows.emplace_back(row.begin(), row.end() - 1);
    }
    return rows;
}

// Largest difference of the sense currents against the reference,
// interpolated at the rows' times, as a fraction of the reference's peak.
double difference(const std::vector<std::vector<double>>& rows, const std::vector<std::vector<double>>& ref)
{
    double peak = 0.0, worst = 0.0;
    for (const auto& r : ref)
        for (size_t c = 1; c < r.size(); ++c) peak = std::max(peak, std::fabs(r[c]));
    size_t j = 1;
    for (const auto& row : rows) {
        while (j + 1 < ref.size() && ref[j][0] < row[0]) ++j;
        if (ref[j][0] < row[0] || ref[j - 1][0] > row[0]) continue;
        const double a = (row[0] - ref[j - 1][0]) / (ref[j][0] - ref[j - 1][0]);
        for (size_t c = 1; c < row.size() && c < ref[j].size(); ++c)
            worst = std::max(worst, std::fabs(row[c] - (ref[j - 1][c] + a * (ref[j][c] - ref[j - 1][c]))));
    }
    return peak > 0 ? worst / peak : NAN;
}

std::string fixed(double v, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string sci(double v)
{
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1e", v);
    return buf;
}

} // namespace

static int bench(int argc, char** argv)
{
    std::vector<int> sizes = {8, 16, 32, 64}, spice_sizes = {8, 16};
    std::string kinds = "JB", dir = (std::filesystem::temp_directory_path() / "crossbar_bench").string();
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string a = argv[k], v = argv[k + 1];
        if (a == "--sizes")
            sizes = list_of(v, "--sizes");
        else if (a == "--ngspice")
            spice_sizes = list_of(v, "--ngspice");
        else if (a == "--kinds")
            kinds = v;
        else if (a == "--dir")
            dir = v;
        else {
            std::cerr << "crossbar_bench: unknown option " << a << "\n";
            return 1;
        }
    }
    std::filesystem::create_directories(dir);
    dir = std::filesystem::path(dir).lexically_normal().string(); // ngspice reads "//" as a comment
    std::cout << "| array | devices | program | time [s] | peak memory [MB] | max sense difference / peak |\n|---|---|---|---|---|---|\n";
    for (char kind : kinds) {
        if (kind == ',') continue;
        for (int n : sizes) {
            const memcircuit::CrossbarLayout plan = array_of(kind, n);
            const std::string base = dir + "/" + std::string(1, kind) + std::to_string(n);
            std::vector<std::vector<double>> ref;
            std::string spice_cell = "-";
            if (std::find(spice_sizes.begin(), spice_sizes.end(), n) != spice_sizes.end() && peer::ngspice_available()) {
                std::ofstream(base + "_ngspice.cir") << memcircuit::crossbar_ngspice_deck(plan, base + "_ngspice.dat");
                const Measured m = run({"ngspice", "-b", base + "_ngspice.cir"});
                if (m.status == 0) ref = peer::read_wrdata(base + "_ngspice.dat", static_cast<size_t>(n));
                std::cout << "| " << kind << " " << n << "x" << n << " | " << n * n << " | ngspice, reltol 1e-7, 0.5 ms step | "
                          << (m.status == 0 ? fixed(m.seconds, 2) : "failed") << " | " << fixed(m.max_kb / 1024.0, 0) << " | reference |\n"
                          << std::flush;
                spice_cell = fixed(m.seconds, 2);
            }
            std::ofstream(base + ".cir") << memcircuit::crossbar_deck(plan);
            const Measured m = run({ML_MEMLAB, "run", base + ".cir", "--out", base + ".csv"});
            const double diff = m.status == 0 && !ref.empty() ? difference(read_csv(base + ".csv"), ref) : NAN;
            std::cout << "| " << kind << " " << n << "x" << n << " | " << n * n << " | memlab run, rtol 1e-8 | "
                      << (m.status == 0 ? fixed(m.seconds, 2) : "failed") << " | " << fixed(m.max_kb / 1024.0, 0) << " | " << sci(diff)
                      << " |\n"
                      << std::flush;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    try {
        return bench(argc, argv);
    } catch (const std::exception& e) { // a bad option value, a missing preset folder: one line, not an abort
        std::cerr << "crossbar_bench: " << e.what() << "\n";
        return 1;
    }
}
