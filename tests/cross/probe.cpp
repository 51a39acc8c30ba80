// Compares the plug-ins of two builds of one target value by value: the
// stand-in Linux variants against the real Windows modules run under Wine.
//
//   ml_probe dump <plugins.tsv> <target> <output>
//       Loads every plug-in of the target (win32, win64, maci64) and writes
//       what it registers and every method's output at fixed points, one
//       "key<TAB>kind<TAB>value" line each (kind s: text, d: double bits).
//   ml_probe compare <reference> <perturbed> <candidate>
//       Checks a candidate dump against a reference dump. The perturbed dump
//       is the reference build run with pow, exp, sin, cos and sincos scaled
//       by (1 + 2^-26) (libm_perturb.c): a value that moved there passes
//       through those C library functions, whose last bits differ between C
//       runtimes, and is compared within a few units in the last place
//       (scaled by how strongly it moved); every other value bit for bit.
//   ml_probe paths <plugins.tsv>
//       Prints "name<TAB>target<TAB>component path" for every plug-in.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "method_sweep.h"
#include "plugin.h"
#include "plugin_list.h"

namespace {

// Relative scaling of the perturbed math functions (libm_perturb.c).
constexpr double kPerturbation = 0x1p-26;
// Units in the last place allowed for a value through the math functions.
constexpr double kUlps = 4.0;

using Entry = memhost::ListedPlugin;

std::vector<Entry> read_list(const std::string& path) { return memhost::read_plugin_list(path); }

std::string hex(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(b));
    return text;
}

// Deterministic doubles in [lo, hi) from the raw generator, the same on every
// platform (std::uniform_real_distribution is not pinned down by the standard).
class Sampler {
public:
    double next(double lo, double hi) { return lo + (hi - lo) * double(rng_() >> 11) * 0x1p-53; }
    bool coin() { return (rng_() >> 63) != 0; }

private:
    std::mt19937_64 rng_{20240607};
};

class Dump {
public:
    explicit Dump(std::ostream& out) : out_(out) { }
    void text(const std::string& key, const std::string& value) { out_ << key << "\ts\t" << value << "\n"; }
    void value(const std::string& key, double v) { out_ << key << "\td\t" << hex(v) << "\n"; }

private:
    std::ostream& out_;
};

std::string modes_text(const std::vector<int32_t>& modes)
{
    std::string s;
    for (int32_t m : modes) s += std::to_string(m);
    return s.empty() ? "-" : s;
}

// Group inputs of the evaluation points: zeros, ordinary magnitudes of both
// signs, and large ones.
std::vector<std::vector<double>> input_points(size_t n, Sampler& sampler)
{
    std::vector<std::vector<double>> points;
    points.push_back(std::vector<double>(n, 0.0));
    for (int p = 0; p < 4; ++p) {
        std::vector<double> in(n);
        for (size_t k = 0; k < n; ++k) in[k] = k == 0 ? sampler.next(0.0, 2.0) : sampler.next(-1.5, 1.5);
        points.push_back(in);
    }
    std::vector<double> large(n);
    for (size_t k = 0; k < n; ++k) large[k] = (k > 0 && sampler.coin() ? -1.0 : 1.0) * sampler.next(10.0, 1000.0);
    points.push_back(large);
    return points;
}

// Mode flags to evaluate with: what eqn_mode gives, all clear, all set, and
// every combination of up to four flags or eight pseudo-random ones.
std::vector<std::vector<int32_t>> mode_sets(const memhost::Instance& in, const std::vector<double>& inputs,
                                            Sampler& sampler)
{
    const size_t n = static_cast<size_t>(in.reg().n_modes);
    std::vector<std::vector<int32_t>> sets;
    if (!in.reg().mode) return {std::vector<int32_t>(n, 0)};
    sets.push_back(in.modes(inputs));
    sets.push_back(std::vector<int32_t>(n, 0));
    sets.push_back(std::vector<int32_t>(n, 1));
    if (n <= 4) {
        for (uint32_t bits = 1; bits + 1 < (1u << n); ++bits) {
            std::vector<int32_t> m(n);
            for (size_t k = 0; k < n; ++k) m[k] = (bits >> k) & 1;
            sets.push_back(m);
        }
    } else {
        for (int s = 0; s < 8; ++s) {
            std::vector<int32_t> m(n);
            for (auto& v : m) v = sampler.coin() ? 1 : 0;
            sets.push_back(m);
        }
    }
    return sets;
}

// Every method's output at every point, under each set of mode flags.
void dump_instance(const memhost::Instance& instance, const std::vector<std::vector<double>>& points,
                   const std::string& key, Sampler& sampler, Dump& out)
{
    for (size_t p = 0; p < points.size(); ++p) {
        const std::string at = key + "p" + std::to_string(p) + "/";
        try {
            for (const std::vector<int32_t>& modes : mode_sets(instance, points[p], sampler)) {
                const std::string with = at + "m" + modes_text(modes) + "/";
                for (const mlsweep::MethodOutput& o : mlsweep::call_every_method(instance, {points[p], modes}))
                    for (size_t j = 0; j < o.values.size(); ++j)
                        out.value(with + o.method + "[" + std::to_string(j) + "]", o.values[j]);
            }
        } catch (const std::exception& ex) {
            out.text(at + "fault", ex.what());
        }
    }
}

void dump_plugin(const Entry& e, Dump& out)
{
    const std::string key = e.name + "/";
    std::shared_ptr<memhost::Plugin> plugin;
    try {
        plugin = memhost::Plugin::load(e.file);
    } catch (const std::exception& ex) {
        std::cerr << "ml_probe: " << ex.what() << "\n";
        out.text(key + "load", "failed");
        return;
    }
    const memhost::Registration& reg = plugin->registration();
    for (size_t k = 0; k < reg.calls.size(); ++k) out.text(key + "call" + std::to_string(k), reg.calls[k]);
    for (const memhost::EquationInfo& eq : reg.equations)
        out.text(key + "eq" + std::to_string(eq.index) + "/range",
                 eq.range.path + " " + eq.range.text() + " " + std::to_string(eq.range.reserved));
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k) {
        const memhost::ZcInfo& z = reg.zero_crossings[k];
        out.text(key + "zc" + std::to_string(k) + "/range", z.range.path + " " + z.range.text() + " " + std::to_string(z.range.reserved) + " " + std::to_string(z.one) + " " + std::to_string(z.index));
    }

    // One instance with sampled parameters, one with none supplied (all 0.0,
    // which takes the guarded divisions and powers to their edges).
    Sampler sampler;
    memhost::ParamMap params;
    for (const std::string& name : mlsweep::parameter_names(plugin)) params[name] = sampler.next(0.5, 2.0);
    const std::vector<std::vector<double>> points = input_points(reg.inputs.size(), sampler);
    try {
        dump_instance(memhost::Instance(plugin, params), points, key, sampler, out);
        dump_instance(memhost::Instance(plugin, {}), points, key + "unset/", sampler, out);
    } catch (const std::exception& ex) {
        out.text(key + "setup", ex.what());
    }
}

int dump(const std::string& list, const std::string& target, const std::string& output)
{
    std::ofstream file(output, std::ios::binary);
    if (!file) throw std::runtime_error("cannot write " + output);
    Dump out(file);
    int plugins = 0;
    for (const Entry& e : read_list(list)) {
        if (e.target() != target) continue;
        out.text(e.name, "plug-in");
        dump_plugin(e, out);
        ++plugins;
    }
    if (plugins == 0) throw std::runtime_error(list + " lists no plug-in of target " + target);
    return 0;
}

int paths(const std::string& list)
{
    for (const Entry& e : read_list(list)) {
        std::string path = "(does not load)";
        try {
            path = memhost::Plugin::load(e.file)->registration().path;
        } catch (const std::exception& ex) {
            std::cerr << "ml_probe: " << ex.what() << "\n";
        }
        std::cout << e.name << "\t" << e.target() << "\t" << path << "\n";
    }
    return 0;
}

struct Line {
    std::string key, kind, value;
};

std::vector<Line> read_dump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Line> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) throw std::runtime_error(path + ": malformed line: " + line);
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return out;
}

double from_hex(const std::string& text)
{
    const uint64_t b = std::stoull(text, nullptr, 16);
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Whether a candidate value through the math functions is close enough: a
// few ulps of the reference, plus as many of the amount it moved under the
// perturbation as a few ulps of difference in the math functions would move it.
bool close_enough(double reference, double perturbed, double candidate)
{
    if (std::isnan(reference) || std::isnan(candidate)) return std::isnan(reference) && std::isnan(candidate);
    if (std::isinf(reference) || std::isinf(candidate)) return reference == candidate;
    const double ulp = std::nextafter(std::fabs(reference), INFINITY) - std::fabs(reference);
    const double moved = std::isfinite(perturbed) ? std::fabs(perturbed - reference) : 0.0;
    const double allowed = kUlps * ulp + kUlps * moved * (0x1p-52 / kPerturbation);
    return std::fabs(candidate - reference) <= allowed;
}

// The method part of a value key ("eqn_f of equation 1"), for the summary.
std::string method_of(const std::string& key)
{
    const size_t slash = key.rfind('/');
    const size_t bracket = key.rfind('[');
    return key.substr(slash + 1, bracket == std::string::npos ? std::string::npos : bracket - slash - 1);
}

int compare(const std::string& reference_path, const std::string& perturbed_path, const std::string& candidate_path)
{
    const std::vector<Line> reference = read_dump(reference_path);
    const std::vector<Line> perturbed = read_dump(perturbed_path);
    const std::vector<Line> candidate = read_dump(candidate_path);
    std::map<std::string, const Line*> by_key, moved_by_key;
    for (const Line& l : candidate) by_key[l.key] = &l;
    for (const Line& l : perturbed) moved_by_key[l.key] = &l;

    size_t exact = 0, tolerant = 0, tolerant_differing = 0, failures = 0;
    std::map<std::string, std::set<std::string>> through_math; // plug-in -> methods
    auto fail = [&](const std::string& message) {
        if (++failures <= 40) std::cout << "FAIL " << message << "\n";
    };
    std::set<std::string> reference_keys;
    for (const Line& r : reference) {
        reference_keys.insert(r.key);
        auto it = by_key.find(r.key);
        if (it == by_key.end()) {
            fail(r.key + ": missing from the candidate");
            continue;
        }
        const Line& c = *it->second;
        if (r.kind != "d" || c.kind != "d") {
            if (c.kind != r.kind || c.value != r.value) fail(r.key + ": \"" + c.value + "\", expected \"" + r.value + "\"");
            continue;
        }
        // A value the perturbation moved, or whose key it changed (a mode flag
        // computed from such a value), passes through the math functions.
        auto q = moved_by_key.find(r.key);
        const double rv = from_hex(r.value), cv = from_hex(c.value);
        const double qv = q == moved_by_key.end() || q->second->kind != "d" ? NAN : from_hex(q->second->value);
        const bool moved = q == moved_by_key.end() || (q->second->value != r.value && !(std::isnan(rv) && std::isnan(qv)));
        if (!moved) {
            ++exact;
            if (c.value != r.value && !(std::isnan(rv) && std::isnan(cv))) {
                std::ostringstream msg;
                msg.precision(17);
                msg << r.key << ": " << cv << " (" << c.value << "), expected bit for bit " << rv << " (" << r.value << ")";
                fail(msg.str());
            }
            continue;
        }
        ++tolerant;
        if (c.value != r.value) ++tolerant_differing;
        through_math[r.key.substr(0, r.key.find('/'))].insert(method_of(r.key));
        if (!close_enough(rv, qv, cv)) {
            std::ostringstream msg;
            msg.precision(17);
            msg << r.key << ": " << cv << ", expected " << rv << " within " << kUlps
                << " ulps (the value passes through pow, exp, sin or cos)";
            fail(msg.str());
        }
    }
    for (const Line& c : candidate)
        if (!reference_keys.count(c.key)) fail(c.key + ": not in the reference");

    std::cout << "compared " << exact + tolerant << " values: " << exact << " bit for bit, " << tolerant
              << " through pow/exp/sin/cos within " << kUlps << " ulps scaled by their sensitivity (" << tolerant_differing
              << " of them not bit for bit)\n";
    for (const auto& [plugin, methods] : through_math) {
        std::cout << "  " << plugin << ", through pow/exp/sin/cos:";
        for (const std::string& m : methods) std::cout << " [" << m << "]";
        std::cout << "\n";
    }
    if (failures) std::cout << failures << " differences\n";
    return failures ? 1 : 0;
}

int usage()
{
    std::cerr << "usage: ml_probe dump <plugins.tsv> <target> <output>\n"
                 "       ml_probe compare <reference> <perturbed> <candidate>\n"
                 "       ml_probe paths <plugins.tsv>\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "dump") return dump(args[1], args[2], args[3]);
        if (args.size() == 4 && args[0] == "compare") return compare(args[1], args[2], args[3]);
        if (args.size() == 2 && args[0] == "paths") return paths(args[1]);
    } catch (const std::exception& e) {
        std::cerr << "ml_probe: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
