/*
 * Loads a plug-in and puts it through a series of checks, collecting the faults found as text in a
 * report instead of stopping at the first. check_conformance records the load result and, if that
 * succeeded, hands the report to a Checker. The order of its steps matters: setup learns the
 * parameter names and builds the instance, patterns stores the input lists and flags of each
 * equation, and evaluation compares what the methods really read with those tables. Parameters,
 * inputs and larger mode sets are drawn from one generator seeded by the options, so a run can be
 * repeated.
 */
#include "conformance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "binary_info.h"

namespace memhost {

// A report without checks counts as ok, since all_of is true for an empty range. check_conformance
// adds the load result first, so its reports have at least one entry.
bool ConformanceReport::ok() const
{
    return std::all_of(checks.begin(), checks.end(), [](const CheckResult& c) { return c.ok(); });
}

std::string ConformanceReport::text() const
{
    std::ostringstream out;
    out << file << "\n";
    for (const CheckResult& c : checks) {
        out << "  " << (c.ok() ? "pass" : "FAIL") << "  " << c.name << "\n";
        for (const std::string& f : c.failures) out << "        " << f << "\n";
    }
    out << (ok() ? "conforming" : "NOT conforming") << "\n";
    return out.str();
}

namespace {

// Failures kept per check. The evaluation checks repeat over samples, mode combinations and
// equations, so one fault could otherwise fill the report.
constexpr size_t kMaxFailures = 12;

// Equality by bits, except that two NaNs are equal whatever their payload. It is stricter than ==:
// 0.0 and -0.0 differ, and so do results that differ by one rounding step.
bool same(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return false;
    return true;
}

// Prints the entries as given, with the closing -1 if it is still there: {0, 3, -1} becomes "(0,
// 3, -1)".
std::string list_text(const std::vector<int32_t>& list)
{
    std::string s = "(";
    for (size_t k = 0; k < list.size(); ++k) s += (k ? ", " : "") + std::to_string(list[k]);
    return s + ")";
}

std::string point_text(const std::vector<double>& inputs, const std::vector<int32_t>& modes)
{
    std::ostringstream out;
    // 17 significant digits identify a double exactly, so a reported point can be entered again
    // and gives the same inputs. Mode flags follow without separators: {1, 0, 1} prints as "101".
    out.precision(17);
    out << "inputs [";
    for (size_t k = 0; k < inputs.size(); ++k) out << (k ? ", " : "") << inputs[k];
    out << "]";
    if (!modes.empty()) {
        out << " modes ";
        for (int32_t m : modes) out << m;
    }
    return out.str();
}

// One pass of the checks over one plug-in. The members hand results from an earlier check to a
// later one, and patterns appends to vmm_, so an object is meant for a single run.
class Checker {
public:
    Checker(std::shared_ptr<const Plugin> plugin, const ConformanceOptions& options)
        : plugin_(std::move(plugin)), reg_(plugin_->registration()), options_(options), rng_(options.seed)
    {
    }

    void run(ConformanceReport& report)
    {
        binary(add(report, "binary: only mexFunction exported, host libraries linked by name, no allocator imported, "
                           "Windows: no DLL but the host's and the system's"));
        setup(add(report, "setup_eqn and cleanup_eqn: ParamRecord size, slots, missing parameters, failed allocation"));
        // The later checks all work on instance_. It stays null when setup was cut short by an
        // exception, and the report then ends with the setup entry. Failures that setup merely
        // recorded do not stop the run.
        if (!instance_) return;
        patterns(add(report, "patterns and flags: shapes, constant lists, eqn_tdf_p coverage"));
        evaluation(add(report, "outputs of every method are complete and bounded"),
                   add(report, "eqn_df agrees with finite differences of eqn_f, for every mode combination"),
                   add(report, "dependencies: eqn_f reads only eqn_df_p, eqn_m no input, eqn_mode no flag; flags 0 or 1"),
                   add(report, "no allocation while evaluating"));
    }

private:
    static CheckResult& add(ConformanceReport& report, const std::string& name)
    {
        report.checks.push_back(CheckResult{name, {}});
        return report.checks.back();
    }

    // Drops a message the check already holds, and further ones once the limit is reached. The
    // first failure is kept in any case, so the limit cannot turn a failed check into a passed
    // one.
    static void fail(CheckResult& c, const std::string& message)
    {
        if (c.failures.size() < kMaxFailures &&
            std::find(c.failures.begin(), c.failures.end(), message) == c.failures.end())
            c.failures.push_back(message);
    }

    void binary(CheckResult& c)
    {
        BinaryInfo info;
        std::string error;
        if (!read_binary_info(plugin_->file(), info, error)) return fail(c, error);
        // Mach-O bundles are checked by their own tools.
        if (info.format != BinaryInfo::Format::Elf && info.format != BinaryInfo::Format::Pe) return;
        const bool pe = info.format == BinaryInfo::Format::Pe;
        // Chosen by the format and word size of the file, not of the running host. A 32-bit PE
        // file has the leading underscore.
        const std::string entry = pe && info.bits == 32 ? "_mexFunction" : "mexFunction";
        std::vector<std::string> exports = info.exports;
        // Comparing the whole list demands exactly one export: a missing entry point fails just as
        // an additional symbol does.
        if (exports != std::vector<std::string>{entry}) {
            std::string list;
            for (const std::string& e : exports) list += (list.empty() ? "" : ", ") + e;
            fail(c, "exported symbols are {" + list + "}, not only mexFunction" + (entry == "mexFunction" ? "" : " (named \"" + entry + "\")"));
        }
        // C allocation functions, and the mangled C++ operators new and delete. The letters m, j
        // and y are the size argument's type, which differs between platforms, so each operator is
        // listed in several forms.
        static const std::set<std::string> allocators = {
            "malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc", "memalign", "strdup",
            "_Znwm", "_Znam", "_Znwj", "_Znaj", "_Znwy", "_Znay", "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZdlPvj", "_ZdlPvy"};
        for (const std::string& i : info.imports)
            if (allocators.count(i)) fail(c, "imports the allocation function " + i);
        if (!pe) {
            // The entry must equal the bare soname. A library recorded with a directory in front
            // would not match.
            for (const char* lib : {"libne_mli.so", "libphysmod_foundation_util.so"})
                if (std::find(info.needed.begin(), info.needed.end(), lib) == info.needed.end())
                    fail(c, std::string("does not link ") + lib + " by soname");
            return;
        }
        // DLL names are not case-sensitive.
        std::set<std::string> dlls;
        for (std::string dll : info.needed) {
            for (char& ch : dll) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            dlls.insert(dll);
        }
        for (const char* lib : {"ne_mli.dll", "physmod_foundation_util.dll"})
            if (!dlls.count(lib)) fail(c, std::string("does not import ") + lib);
        // Besides the host's two, only the system's own DLLs and C runtime:
        // no C++ runtime, libgcc or thread library DLL.
        static const std::set<std::string> system = {"kernel32.dll", "ntdll.dll", "msvcrt.dll", "ucrtbase.dll"};
        for (const std::string& dll : dlls) {
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test: "api-ms-win-crt-heap-l1-1-0.dll" is accepted, while "libstdc++-6.dll" goes on
            // to the failure below.
            if (dll == "ne_mli.dll" || dll == "physmod_foundation_util.dll" || system.count(dll) ||
                dll.rfind("api-ms-win-crt-", 0) == 0)
                continue;
            fail(c, "imports " + dll + ", which is neither a host library nor the C runtime or a core system DLL");
        }
    }

    // Builds instances with no parameters, with distinct ones and with a failing allocator, and at
    // the end the sampled instance that the later checks use. An exception on the way leaves
    // instance_ null.
    void setup(CheckResult& c)
    {
        try {
            // The counter runs on across instances, so it is read just before and just after the
            // construction and the difference is taken.
            const standin::PmfStats before = standin::pmf_stats();
            auto bare = std::make_unique<Instance>(plugin_, ParamMap{});
            const standin::PmfStats after = standin::pmf_stats();
            names_ = bare->parameter_names();
            const size_t n = names_.size();
            if (after.calloc_calls - before.calloc_calls != 1)
                fail(c, "setup_eqn made " + std::to_string(after.calloc_calls - before.calloc_calls) + " pmf_calloc calls, not 1");
            else if (after.last_count != 1 || after.last_size != 8 * n)
                fail(c, "setup_eqn called pmf_calloc(" + std::to_string(after.last_count) + ", " + std::to_string(after.last_size) + ") for " + std::to_string(n) + " parameters, not pmf_calloc(1, " + std::to_string(8 * n) + ")");
            static const char* const node[] = {"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN"};
            for (size_t k = 0; k < 4; ++k)
                if (k >= n || names_[k] != node[k]) fail(c, std::string("slot ") + std::to_string(k) + " is not the node parameter " + node[k]);
            if (std::set<std::string>(names_.begin(), names_.end()).size() != n) fail(c, "a parameter name is asked twice");
            for (size_t k = 0; k < n; ++k)
                if (!same(bare->record()[k], 0.0)) fail(c, "slot " + std::to_string(k) + " (\"" + names_[k] + "\") is not 0.0 when the host supplies nothing");
            // Kept only as an address to ask about. After the reset the block should be gone, so
            // it must not be read through.
            const double* block = bare->record();
            bare.reset();
            if (standin::pmf_is_live(block)) fail(c, "cleanup_eqn did not free the ParamRecord");

            // Every slot receives its own parameter.
            ParamMap distinct;
            // A different value for each name exposes swapped slots: slot 2 must hold 1002.0, and
            // holding 1003.0 would mean it received the parameter of slot 3.
            for (size_t k = 0; k < n; ++k) distinct[names_[k]] = 1000.0 + static_cast<double>(k);
            Instance filled(plugin_, distinct);
            for (size_t k = 0; k < n; ++k)
                if (!same(filled.record()[k], 1000.0 + static_cast<double>(k)))
                    fail(c, "slot " + std::to_string(k) + " does not hold parameter \"" + names_[k] + "\"");

            // A failed allocation: setup_eqn returns null and asks for nothing.
            standin::pmf_set_fail(true);
            standin::ParamSource source(distinct);
            void* record = reg_.setup(source.handle());
            standin::pmf_set_fail(false);
            if (record) fail(c, "setup_eqn returned a record although pmf_calloc failed");
            if (!source.asked().empty()) fail(c, "setup_eqn asked for parameters although pmf_calloc failed");

            ParamMap sampled = sample_params();
            instance_ = std::make_unique<Instance>(plugin_, sampled);
        } catch (const std::exception& e) {
            // The exception may have come while allocations were set to fail. Clearing the switch
            // keeps that from reaching instances made afterwards.
            standin::pmf_set_fail(false);
            fail(c, e.what());
        }
    }

    ParamMap sample_params()
    {
        std::uniform_real_distribution<double> value(0.5, 2.0);
        ParamMap params;
        for (const std::string& name : names_) params[name] = value(rng_);
        // Overrides are applied after a value has been drawn for each name. Fixing a parameter
        // therefore does not shift the random sequence, and the inputs drawn later stay the same.
        for (const auto& [name, v] : options_.params) params[name] = v;
        return params;
    }

    std::vector<double> sample_inputs()
    {
        std::vector<double> inputs(plugin_->input_count());
        std::bernoulli_distribution sign(0.5);
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::pair<double, double> r{0.1, 1.5};
            auto it = options_.ranges.find(reg_.inputs[k]);
            if (it != options_.ranges.end()) r = it->second;
            std::uniform_real_distribution<double> mag(r.first, r.second);
            double v = mag(rng_);
            // Input 0 is never negated, nor is an input with a range of its own, which is used as
            // drawn. The others change sign in about half the draws. By default magnitudes start
            // at 0.1, which keeps points away from zero.
            inputs[k] = (k == 0 || it != options_.ranges.end() || !sign(rng_)) ? v : -v;
        }
        return inputs;
    }

    // Up to 8 flags, all 2^n combinations are listed, bit k giving flag k: with n = 3, the number
    // 5 becomes {1, 0, 1}. Without flags the result is one empty combination, so the evaluation
    // still runs once per sample. Beyond 8 flags it is all zeros, all ones and 254 random draws,
    // which may repeat; the total of 256 equals that for 8 flags.
    std::vector<std::vector<int32_t>> mode_combinations()
    {
        const int n = reg_.n_modes;
        std::vector<std::vector<int32_t>> combos;
        if (n <= 8) {
            for (uint32_t bitsv = 0; bitsv < (1u << n); ++bitsv) {
                std::vector<int32_t> m(static_cast<size_t>(n));
                for (int k = 0; k < n; ++k) m[static_cast<size_t>(k)] = (bitsv >> k) & 1;
                combos.push_back(m);
            }
        } else {
            combos.push_back(std::vector<int32_t>(static_cast<size_t>(n), 0));
            combos.push_back(std::vector<int32_t>(static_cast<size_t>(n), 1));
            std::bernoulli_distribution bit(0.5);
            for (int s = 0; s < 254; ++s) {
                std::vector<int32_t> m(static_cast<size_t>(n));
                for (auto& v : m) v = bit(rng_) ? 1 : 0;
                combos.push_back(m);
            }
        }
        return combos;
    }

    // Exempts one derivative entry from the finite-difference comparison; the dependency checks
    // still apply to it.
    bool excepted(int eq, int input) const
    {
        for (const DerivativeException& e : options_.derivative_exceptions)
            if (e.equation == eq && e.input == input) return true;
        return false;
    }

    void check_list(CheckResult& c, const std::vector<int32_t>& list, const std::string& what)
    {
        // The last entry is the terminator and is left out. Writing k + 1 < size() rather than k <
        // size() - 1 avoids unsigned wrap-around for an empty list. Strict ascent matters beyond
        // style, since the later lookups are binary searches.
        for (size_t k = 0; k + 1 < list.size(); ++k) {
            if (list[k] < 0 || list[k] >= static_cast<int32_t>(plugin_->input_count()))
                fail(c, what + " " + list_text(list) + " names input " + std::to_string(list[k]) + ", outside the inputs");
            if (k > 0 && list[k] <= list[k - 1]) fail(c, what + " " + list_text(list) + " is not strictly ascending");
        }
    }

    void patterns(CheckResult& c)
    {
        const Instance& in = *instance_;
        // One empty list per equation beforehand, so an equation whose lists cannot be read still
        // has an entry to look up.
        df_p_.assign(reg_.equations.size(), {});
        tdf_p_.assign(reg_.equations.size(), {});
        for (const EquationInfo& e : reg_.equations) {
            const std::string eq = "equation " + std::to_string(e.index);
            try {
                std::vector<int32_t> dm = in.list(e.index, NE_SLOT_DM_P);
                // An empty list still carries its terminator, so its size is 1.
                if (dm.size() != 1) fail(c, eq + ": eqn_dm_p is " + list_text(dm) + ", not the empty list");
                std::vector<int32_t> df = in.list(e.index, NE_SLOT_DF_P);
                std::vector<int32_t> tdf = in.list(e.index, NE_SLOT_TDF_P);
                check_list(c, df, eq + ": eqn_df_p");
                check_list(c, tdf, eq + ": eqn_tdf_p");
                // The stored patterns hold inputs only. A trailing -1 would break the ascending
                // order that binary_search relies on.
                df.pop_back();
                tdf.pop_back();
                df_p_[static_cast<size_t>(e.index)] = df;
                tdf_p_[static_cast<size_t>(e.index)] = tdf;
                // Both sides are truth values, so this fails in either direction: eqn_df without
                // listed inputs, or listed inputs without eqn_df.
                if (e.has(NE_SLOT_DF) != !df.empty())
                    fail(c, eq + ": eqn_df is " + (e.has(NE_SLOT_DF) ? "registered with an empty" : "missing for a non-empty") + " eqn_df_p");
                if (!e.has(NE_SLOT_F) && !df.empty()) fail(c, eq + ": eqn_df_p lists inputs but there is no eqn_f");
                for (int32_t j : df)
                    if (!std::binary_search(tdf.begin(), tdf.end(), j))
                        fail(c, eq + ": input " + std::to_string(j) + " of eqn_df_p is missing from eqn_tdf_p");
                if (e.c1) {
                    // The row is indexed by input. A coefficient other than 0.0 is a dependency
                    // even if eqn_df_p does not mention it, so the total pattern has to include
                    // it.
                    std::vector<double> row = in.c1(e.index);
                    for (size_t j = 0; j < row.size(); ++j)
                        if (!same(row[j], 0.0) && !std::binary_search(tdf.begin(), tdf.end(), static_cast<int32_t>(j)))
                            fail(c, eq + ": input " + std::to_string(j) + " has a linear coefficient but is missing from eqn_tdf_p");
                }
                if (e.has(NE_SLOT_VMF) && in.flag(e.index, NE_SLOT_VMF) != 1) fail(c, eq + ": eqn_vmf is not 1");
                if (e.has(NE_SLOT_VMM)) {
                    uint8_t v = in.flag(e.index, NE_SLOT_VMM);
                    if (v > 1) fail(c, eq + ": eqn_vmm writes " + std::to_string(v) + ", not 0 or 1");
                    vmm_.push_back(v);
                } else {
                    vmm_.push_back(0);
                }
            } catch (const std::exception& ex) {
                fail(c, eq + ": " + ex.what());
                // Each path through the loop appends exactly one entry to vmm_, this one included.
                // evaluation looks entries up by equation index, so a skipped entry would shift
                // those of the following equations.
                vmm_.push_back(0);
            }
        }
    }

    // Central difference of eqn_f by one input, tried at three step sizes.
    bool derivative_matches(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes, size_t j,
                            double analytic, double& estimate)
    {
        estimate = NAN;
        // The scales are tried in this order and the first that agrees settles the matter. A large
        // step suffers from curvature and a small one from rounding, so no single step suits every
        // equation.
        for (double scale : {1e-6, 1e-5, 1e-7, 1e-4}) {
            // The step is relative for inputs above 1 in magnitude and absolute below: with scale
            // 1e-6, an input of 50 moves by 5e-5 and one of 0.3 by 1e-6.
            const double h = scale * std::max(1.0, std::fabs(inputs[j]));
            std::vector<double> up = inputs, down = inputs;
            up[j] += h;
            down[j] -= h;
            const double fu = instance_->f(eq, up, modes);
            const double fd = instance_->f(eq, down, modes);
            if (!std::isfinite(fu) || !std::isfinite(fd)) return true; // no finite reference to compare with
            // Divides by the distance between the two stored points, not by 2h, because adding h
            // to an input rounds.
            const double fd_estimate = (fu - fd) / (up[j] - down[j]);
            estimate = fd_estimate;
            // Rounding noise in eqn_f is magnified by the division by h. For residuals up to 1 and
            // h = 1e-6 this is 1e-7. With a derivative of 2 the tolerance is then 2e-5 + 1e-6 +
            // 1e-9, about 2.1e-5.
            const double rounding = 1e-13 * std::max({1.0, std::fabs(fu), std::fabs(fd)}) / h;
            const double tol = 1e-5 * std::max(std::fabs(analytic), std::fabs(fd_estimate)) + 10 * rounding + 1e-9;
            if (std::fabs(analytic - fd_estimate) <= tol) return true;
        }
        // No step agreed. The estimate left for the caller's message is that of the last scale,
        // 1e-4, not of the closest one.
        return !std::isfinite(analytic) && std::isnan(estimate);
    }

    // Evaluates each sampled point under every listed mode combination, not just the flags
    // eqn_mode would give there. Two sets grow along the way, the inputs that move a flag and the
    // flags an equation consults, and are joined after the last sample.
    void evaluation(CheckResult& outputs, CheckResult& derivatives, CheckResult& deps, CheckResult& alloc)
    {
        const Instance& in = *instance_;
        const auto combos = mode_combinations();
        const size_t n_inputs = plugin_->input_count();
        const size_t n_modes = static_cast<size_t>(reg_.n_modes);
        std::vector<std::set<int32_t>> flag_inputs(n_modes);            // inputs that can change flag k
        std::vector<std::set<size_t>> consulted(reg_.equations.size()); // flags an equation's methods consult
        // Read after setup has made its records, so a later difference comes from the evaluation.
        const uint64_t callocs_before = standin::pmf_stats().calloc_calls;

        for (int s = 0; s < options_.samples; ++s) {
            // Both points are drawn before anything can throw, so a faulty sample does not change
            // the points of the next. The second supplies replacement values when testing whether
            // an input is read.
            const std::vector<double> point = sample_inputs();
            const std::vector<double> other = sample_inputs();
            try {
                if (reg_.mode) {
                    std::vector<int32_t> held_ones(n_modes, 1);
                    std::vector<int32_t> flags = in.modes(point);
                    if (flags != in.modes(point, &held_ones)) fail(deps, "eqn_mode depends on the mode flags it is given");
                    for (size_t k = 0; k < n_modes; ++k)
                        if (flags[k] != 0 && flags[k] != 1) fail(deps, "eqn_mode writes " + std::to_string(flags[k]) + " for flag " + std::to_string(k));
                    for (size_t j = 0; j < n_inputs; ++j) {
                        // Moves one input at a time through both signs and several magnitudes, the
                        // rest staying at the point. If flag 0 is "input 2 above zero" and input 2
                        // is 0.7, the probe -1e3 flips the flag and input 2 is noted for it.
                        for (double probe : {-1e3, -10.0, -1.0, -0.1, -1e-3, 0.0, 1e-3, 0.1, 1.0, 10.0, 1e3}) {
                            std::vector<double> moved = point;
                            moved[j] = probe;
                            std::vector<int32_t> f2 = in.modes(moved);
                            for (size_t k = 0; k < n_modes; ++k)
                                if (f2[k] != flags[k]) flag_inputs[k].insert(static_cast<int32_t>(j));
                        }
                    }
                }
                for (const auto& modes : combos) {
                    if (reg_.zc) {
                        // The values are not compared with anything; the call is made so that a
                        // fault it throws is reported under outputs.
                        std::vector<double> z = in.zc(point, modes);
                        (void)z;
                    }
                    for (const EquationInfo& e : reg_.equations) evaluate_equation(e, point, other, modes, combos.size(),
                                                                                   derivatives, deps, consulted);
                }
            } catch (const OutputFault& ex) {
                // An exception ends this sample with its remaining combinations and equations; the
                // next sample still runs.
                fail(outputs, ex.what());
            } catch (const std::exception& ex) {
                fail(outputs, ex.what());
            }
        }
        if (standin::pmf_stats().calloc_calls != callocs_before) fail(alloc, "a method called pmf_calloc");

        // Inputs that decide a consulted flag belong in the equation's total pattern.
        for (const EquationInfo& e : reg_.equations) {
            // A flag carries its inputs into each equation that consults it. If equation 1 changes
            // with flag 0 and input 2 moves flag 0, then input 2 must be in equation 1's
            // eqn_tdf_p, even though eqn_df_p need not list it.
            const auto& tdf = tdf_p_[static_cast<size_t>(e.index)];
            for (size_t k : consulted[static_cast<size_t>(e.index)])
                for (int32_t j : flag_inputs[k])
                    if (!std::binary_search(tdf.begin(), tdf.end(), j))
                        fail(deps, "equation " + std::to_string(e.index) + " consults mode flag " + std::to_string(k) + ", which eqn_mode computes from input " + std::to_string(j) + ", but eqn_tdf_p " + list_text(tdf) + " lacks it");
        }
    }

    // Tests one equation at one point under one set of flags. The comparisons are bitwise, so even
    // a change in the last digit counts as a dependency.
    void evaluate_equation(const EquationInfo& e, const std::vector<double>& point, const std::vector<double>& other,
                           const std::vector<int32_t>& modes, size_t n_combos, CheckResult& derivatives,
                           CheckResult& deps, std::vector<std::set<size_t>>& consulted)
    {
        const Instance& in = *instance_;
        const std::string eq = "equation " + std::to_string(e.index);
        const auto& df_p = df_p_[static_cast<size_t>(e.index)];
        // Values under these flags and with each flag toggled: which flags matter.
        auto values = [&](const std::vector<int32_t>& m) {
            // Puts the results of the registered methods into one vector in a fixed order, so a
            // single comparison shows whether any of them reacted to a flag.
            std::vector<double> v;
            if (e.has(NE_SLOT_M)) v.push_back(in.m(e.index, point, m));
            if (e.has(NE_SLOT_F)) v.push_back(in.f(e.index, point, m));
            if (e.has(NE_SLOT_DF)) {
                auto d = in.df(e.index, point, m);
                v.insert(v.end(), d.begin(), d.end());
            }
            return v;
        };
        const std::vector<double> base = values(modes);
        // Patterns and flags are constants: the point and the flags change nothing.
        for (int32_t slot : {NE_SLOT_DF_P, NE_SLOT_TDF_P}) {
            // Asks for the list again, now with this point and these flags, and compares it with
            // the one patterns stored. The terminator goes first because the stored lists have
            // none.
            std::vector<int32_t> l = in.list(e.index, slot, &point, &modes);
            l.pop_back();
            const auto& expected = slot == NE_SLOT_DF_P ? df_p : tdf_p_[static_cast<size_t>(e.index)];
            if (l != expected) fail(deps, eq + ": " + standin::slot_stem(slot) + " changes with the inputs or mode flags");
        }
        if (e.has(NE_SLOT_VMM) && in.flag(e.index, NE_SLOT_VMM, &point, &modes) != vmm_[static_cast<size_t>(e.index)])
            fail(deps, eq + ": eqn_vmm changes with the inputs or mode flags");
        if (n_combos <= 256) {
            for (size_t k = 0; k < modes.size(); ++k) {
                // A flag once seen to matter needs no further proof, which saves evaluating all
                // methods again. One that makes no difference here is tried again at other points
                // and combinations.
                if (consulted[static_cast<size_t>(e.index)].count(k)) continue;
                std::vector<int32_t> toggled = modes;
                toggled[k] ^= 1;
                if (!same(values(toggled), base)) consulted[static_cast<size_t>(e.index)].insert(k);
            }
        }
        if (e.has(NE_SLOT_M)) {
            const double m0 = in.m(e.index, point, modes);
            if (!same(m0, in.m(e.index, other, modes))) fail(deps, eq + ": eqn_m reads an input");
            // With eqn_vmm at 1 the equation declares that eqn_m may vary with the flags, so the
            // comparison below applies only to 0.
            if (e.index < static_cast<int>(vmm_.size()) && vmm_[static_cast<size_t>(e.index)] == 0) {
                std::vector<int32_t> flipped = modes;
                for (auto& v : flipped) v ^= 1;
                if (!modes.empty() && !same(m0, in.m(e.index, point, flipped)))
                    fail(deps, eq + ": eqn_m depends on the mode flags but eqn_vmm is 0");
            }
        }
        if (!e.has(NE_SLOT_F)) return;
        const double f0 = in.f(e.index, point, modes);
        for (size_t j = 0; j < point.size(); ++j) {
            if (std::binary_search(df_p.begin(), df_p.end(), static_cast<int32_t>(j))) continue;
            std::vector<double> moved = point;
            // One unlisted input at a time takes its value from the second point, so the message
            // can name the input that was read.
            moved[j] = other[j];
            if (!same(f0, in.f(e.index, moved, modes)))
                fail(deps, eq + ": eqn_f reads input " + std::to_string(j) + ", which is not in eqn_df_p " + list_text(df_p));
        }
        if (!e.has(NE_SLOT_DF)) return;
        const std::vector<double> d = in.df(e.index, point, modes);
        // Derivatives stand in the order of the pattern: with eqn_df_p (1, 4), d[1] is the
        // derivative by input 4. The loop stops at the shorter of the two.
        for (size_t k = 0; k < df_p.size() && k < d.size(); ++k) {
            const int input = df_p[k];
            if (excepted(e.index, input)) continue;
            double estimate;
            if (!derivative_matches(e.index, point, modes, static_cast<size_t>(input), d[k], estimate)) {
                std::ostringstream msg;
                msg.precision(10);
                msg << eq << ": d/d input " << input << " is " << d[k] << ", finite difference " << estimate << " at "
                    << point_text(point, modes);
                fail(derivatives, msg.str());
            }
        }
    }

    std::shared_ptr<const Plugin> plugin_;
    const Registration& reg_;
    ConformanceOptions options_;
    // Shared by all draws, in the order parameters, random mode combinations, then points. An
    // additional draw anywhere changes everything drawn after it.
    std::mt19937_64 rng_;
    std::vector<std::string> names_;
    std::unique_ptr<Instance> instance_;
    // Indexed by equation, ascending and without terminators; filled by patterns before evaluation
    // reads them.
    std::vector<std::vector<int32_t>> df_p_, tdf_p_;
    std::vector<uint8_t> vmm_;
};

} // namespace

// A file that cannot be loaded gives a report with one failed check rather than an exception, so a
// caller can treat it like any other failure.
ConformanceReport check_conformance(const std::string& file, const ConformanceOptions& options)
{
    ConformanceReport report;
    report.file = file;
    std::shared_ptr<Plugin> plugin;
    try {
        plugin = Plugin::load(file);
        report.checks.push_back(CheckResult{"loads; mexFunction and the registration follow the protocol", {}});
    } catch (const std::exception& e) {
        report.checks.push_back(CheckResult{"loads; mexFunction and the registration follow the protocol", {e.what()}});
        return report;
    }
    Checker(plugin, options).run(report);
    return report;
}

} // namespace memhost
