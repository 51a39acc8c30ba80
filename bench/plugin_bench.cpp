// Speed of every deliverable: each registered method, in ns per call, at an
// ordinary point and at boundary points where guarded paths are taken, and
// one Newton iteration's evaluation (every eqn_f, eqn_df and linear row
// once). Each is reported as a ratio against a bare method that only writes
// its output, measured in the same run next to the component's own figures.
// Heap allocations made while timing (malloc and pmf_calloc) are counted and
// must be zero.
//
//   ml_bench [--details] [Google Benchmark flags, e.g. --benchmark_filter=^negresistor/]
//
// The summary at the end is one Markdown table row per deliverable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "layout.h"
#include "plugin.h"
#include "plugin_list.h"

// Defined in bench/baseline.cpp, a separate source file, and called through a pointer like the
// plug-ins' methods, so that its time includes the same cost of an indirect call.
void ml_baseline_method(const MethodContext* ctx, double* out);

namespace {

// One instance evaluated at one point. The sites are chosen without knowing
// the component: zero inputs and parameters (divisors become zero), negative
// inputs with fractional parameters (powers of negative bases), tiny inputs
// and parameters (underflow, overflowing negative powers).
struct Site {
    std::string label;
    std::unique_ptr<memhost::Instance> instance;
    std::vector<double> inputs;
    std::vector<int32_t> modes;
    // Points into `inputs` and `modes` above and at the instance's record, so neither vector may
    // be resized and the instance may not be replaced once make_site has set it.
    MethodContext ctx{};
};

// Output buffers large enough for any method of the component.
struct Buffers {
    // The benchmarks of a component share these buffers and overwrite each other's results;
    // nothing reads the values back.
    std::vector<double> values;
    std::vector<int32_t> ints;
    std::vector<uint8_t> bytes;
};

// Sites and buffers are held by pointer, so their addresses stay the same when a Subject moves
// into or within the vector in main; the registered benchmarks keep raw pointers to them. Members
// are destroyed in reverse order, so the instances go before this hold on the plug-in is released.
struct Subject {
    std::string name;
    std::shared_ptr<memhost::Plugin> plugin;
    std::vector<std::unique_ptr<Site>> sites;
    std::unique_ptr<Buffers> buffers;
};

// The first plug-in of each deliverable in the build's list: the variants of
// one deliverable share their code.
std::vector<std::pair<std::string, std::string>> deliverables()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const memhost::ListedPlugin& p : memhost::first_variants(memhost::built_plugin_list()))
        out.emplace_back(p.name, p.file);
    return out;
}

// Builds an instance whose k-th parameter is param(k), evaluated at inputs input(k). Parameters
// are set by name, so the positions have to be turned into names first.
std::unique_ptr<Site> make_site(const std::shared_ptr<memhost::Plugin>& plugin, const std::string& label,
                                double (*param)(size_t), double (*input)(size_t))
{
    auto site = std::make_unique<Site>();
    site->label = label;
    memhost::ParamMap params;
    {
        // A throwaway instance without parameters, made only to learn the names; it is gone before
        // the real one is built. A value of zero is left out of the map, so the "zero" site passes
        // an empty map.
        memhost::Instance names(plugin, {});
        for (size_t k = 0; k < names.parameter_names().size(); ++k)
            if (param(k) != 0.0) params[names.parameter_names()[k]] = param(k);
    }
    site->instance = std::make_unique<memhost::Instance>(plugin, params);
    for (size_t k = 0; k < plugin->input_count(); ++k) site->inputs.push_back(input(k));
    // The modes are computed from the finished inputs, and only where the component registers a
    // mode function; otherwise the context carries a null pointer. The context is filled after
    // this, when both vectors have their final storage.
    if (plugin->registration().mode) site->modes = site->instance->modes(site->inputs);
    site->ctx.inputs = site->inputs.data();
    site->ctx.modes = site->modes.empty() ? nullptr : site->modes.data();
    site->ctx.params = site->instance->record();
    return site;
}

Subject make_subject(const std::string& name, const std::string& file)
{
    Subject s;
    s.name = name;
    s.plugin = memhost::Plugin::load(file);
    // Parameters cycle through 0.5, 0.75, 1, 1.25 and 1.5. Inputs alternate in sign while their
    // size grows: 0.2, -0.35, 0.5, -0.65 and so on up to 1.1 at k = 6, then -0.2 at k = 7. This
    // site has to stay first: register_subject takes the front one for the baseline and for the
    // methods timed at a single point.
    s.sites.push_back(make_site(
        s.plugin, "ordinary", [](size_t k) { return 0.5 + 0.25 * double(k % 5); },
        [](size_t k) { return (k % 2 ? -1.0 : 1.0) * (0.2 + 0.15 * double(k % 7)); }));
    s.sites.push_back(make_site(
        s.plugin, "zero", [](size_t) { return 0.0; }, [](size_t) { return 0.0; }));
    s.sites.push_back(make_site(
        s.plugin, "negative", [](size_t) { return 0.75; }, [](size_t) { return -0.7; }));
    s.sites.push_back(make_site(
        s.plugin, "tiny", [](size_t) { return 1e-300; }, [](size_t) { return 1e-300; }));
    // One size serves all three buffers: the largest of the three counts plus 8 spare elements.
    // With 3 inputs, 2 zero crossings and no modes, that is 11.
    const size_t room = std::max({s.plugin->input_count(), s.plugin->registration().zero_crossings.size(),
                                  size_t(s.plugin->registration().n_modes)}) +
        8;
    s.buffers = std::make_unique<Buffers>(Buffers{std::vector<double>(room), std::vector<int32_t>(room), std::vector<uint8_t>(room)});
    return s;
}

// Times `call`, counting the heap allocations it makes.
template <typename Call>
void timed(benchmark::State& state, Call call)
{
    // Both counters are running totals for the whole process, so only their growth across the loop
    // counts. pmf_calloc's blocks are read from a counter of their own.
    const uint64_t allocations = ml_allocations();
    const uint64_t blocks = standin::pmf_stats().calloc_calls;
    for (auto _ : state) {
        call();
        // Makes the compiler assume that memory is read here, so the writes to the output buffer
        // can't be dropped as dead stores.
        benchmark::ClobberMemory();
    }
    const uint64_t made = (ml_allocations() - allocations) + (standin::pmf_stats().calloc_calls - blocks);
    // The sum over all iterations of this run, not a figure per call: a single allocation in a
    // million calls still shows as 1 and marks the run as failed.
    state.counters["allocs"] = double(made);
    if (made) state.SkipWithError("allocates on the heap while evaluating");
}

// Registers one method under `name`. The lambda copies only the pointers, so the context and the
// output buffer have to live until the benchmarks have run. The returned handle lets the caller
// set further options, as the baseline does with its repetitions.
template <typename Fn, typename Out>
benchmark::internal::Benchmark* register_method(const std::string& name, Fn fn, const MethodContext* ctx, Out* out)
{
    return benchmark::RegisterBenchmark(name.c_str(), [fn, ctx, out](benchmark::State& state) {
        Fn f = fn;
        // Hides the pointer's value from the optimizer, which then has to make a real indirect
        // call in each iteration.
        benchmark::DoNotOptimize(f);
        timed(state, [&] { f(ctx, out); });
    });
}

// Registers every benchmark of one component. Names start with the component's name and a slash,
// then "baseline", "eq<index>/...", "eqn_zc/...", "eqn_mode/..." or "newton/<site>". print_summary
// sorts the results by these prefixes, so a change to a name here needs one there as well.
void register_subject(Subject& s)
{
    const memhost::Registration& reg = s.plugin->registration();
    Buffers& b = *s.buffers;
    const Site& first = *s.sites.front();
    // The baseline is the median of five runs: every ratio of the component rests on it.
    register_method(s.name + "/baseline", &ml_baseline_method, &first.ctx, b.values.data())->Repetitions(5);

    for (const memhost::EquationInfo& e : reg.equations) {
        const std::string eq = s.name + "/eq" + std::to_string(e.index) + "/";
        // Patterns and flags read nothing: one point will do.
        for (int32_t slot : {NE_SLOT_DM_P, NE_SLOT_DF_P, NE_SLOT_TDF_P})
            if (e.has(slot)) register_method(eq + standin::slot_stem(slot), e.list_fn(slot), &first.ctx, b.ints.data());
        for (int32_t slot : {NE_SLOT_VMF, NE_SLOT_VMM})
            if (e.has(slot)) register_method(eq + standin::slot_stem(slot), e.flag_fn(slot), &first.ctx, b.bytes.data());
        for (const auto& site : s.sites) {
            const std::string at = "/" + site->label;
            if (e.c1) {
                // A linear row takes the parameter record instead of a context and has its own
                // signature, so it can't go through register_method; the body repeats the same
                // steps.
                NeRowFn row = e.c1;
                const double* params = site->instance->record();
                double* out = b.values.data();
                benchmark::RegisterBenchmark((eq + "eqn_c1" + at).c_str(), [row, params, out](benchmark::State& state) {
                    NeRowFn r = row;
                    benchmark::DoNotOptimize(r);
                    timed(state, [&] { r(params, out); });
                });
            }
            for (int32_t slot : {NE_SLOT_M, NE_SLOT_F, NE_SLOT_DF})
                if (e.has(slot)) register_method(eq + standin::slot_stem(slot) + at, e.value_fn(slot), &site->ctx, b.values.data());
        }
    }
    for (const auto& site : s.sites) {
        const std::string at = "/" + site->label;
        if (reg.zc) register_method(s.name + "/eqn_zc" + at, reg.zc, &site->ctx, b.values.data());
        if (reg.mode) register_method(s.name + "/eqn_mode" + at, reg.mode, &site->ctx, b.ints.data());
    }

    // One Newton iteration: every eqn_f, eqn_df and linear row once.
    struct Evaluation {
        std::vector<NeValueFn> values;
        std::vector<NeRowFn> rows;
    };
    // Shared by the lambdas of all sites, which keep it alive after this function returns.
    // Collecting the pointers beforehand keeps the slot lookups out of the timed loop.
    auto newton = std::make_shared<Evaluation>();
    for (const memhost::EquationInfo& e : reg.equations) {
        if (e.has(NE_SLOT_F)) newton->values.push_back(e.value_fn(NE_SLOT_F));
        if (e.has(NE_SLOT_DF)) newton->values.push_back(e.value_fn(NE_SLOT_DF));
        if (e.c1) newton->rows.push_back(e.c1);
    }
    for (const auto& site : s.sites) {
        const MethodContext* ctx = &site->ctx;
        double* out = b.values.data();
        benchmark::RegisterBenchmark((s.name + "/newton/" + site->label).c_str(), [newton, ctx, out](benchmark::State& state) {
            timed(state, [&] {
                for (NeValueFn f : newton->values) f(ctx, out);
                for (NeRowFn r : newton->rows) r(ctx->params, out);
            });
            // Three equations with eqn_f and eqn_df, one of them with a linear row, give 3 + 3 + 1
            // = 7 calls; print_summary counts them by the same rule.
            state.counters["calls"] = double(newton->values.size() + newton->rows.size());
        });
    }
}

struct Result {
    double ns = 0;
    double allocations = 0;
    bool error = false;
};

// Keeps every result for the summary; prints them only with --details.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(bool details) : details_(details) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // All repetitions and aggregates of one benchmark have the same function name and so
            // meet in one entry. An error in any of them sticks, and the allocations kept are
            // those of the worst repetition.
            Result& r = results_[run.run_name.function_name];
            r.error = r.error || run.error_occurred;
            if (run.run_type == Run::RT_Iteration) {
                auto it = run.counters.find("allocs");
                if (it != run.counters.end()) r.allocations = std::max(r.allocations, it->second.value);
            }
            // With repetitions, the median stands for the benchmark.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // The five baseline repetitions each report a repetition count of 5 and are passed
            // over, as are their mean and deviation; only the aggregate named "median" sets the
            // time. A benchmark run once sets it directly.
            if (aggregate ? run.aggregate_name == "median" : run.repetitions <= 1) r.ns = run.GetAdjustedCPUTime();
        }
        if (details_) ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, Result>& results() const { return results_; }

private:
    bool details_;
    std::map<std::string, Result> results_;
};

std::string fixed(double v, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

void print_summary(const std::vector<Subject>& subjects, const Collector& collector)
{
    const auto& results = collector.results();
    std::printf("\n| deliverable | baseline ns | methods timed | median ratio | worst ratio (method) | within 3x | "
                "Newton calls | Newton ns ordinary | Newton ns worst (site) | allocations |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    size_t all_within = 0, all_methods = 0, most_equations = 0;
    std::string largest;
    double largest_newton = 0;
    for (const Subject& s : subjects) {
        // The slash keeps a component whose name begins with another's out of that one's row.
        const std::string prefix = s.name + "/";
        auto base = results.find(prefix + "baseline");
        // A --benchmark_filter can leave out the baseline, and without it there is nothing to
        // divide by, so the component gets no row. One with a baseline but no other timed method
        // is dropped further down.
        if (base == results.end()) continue;
        std::vector<std::pair<double, std::string>> ratios;
        double allocations = 0, newton_ordinary = 0, newton_worst = 0;
        std::string newton_worst_site;
        bool errors = false;
        for (const auto& [name, r] : results) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            allocations += r.allocations;
            errors = errors || r.error;
            const std::string rest = name.substr(prefix.size());
            if (rest == "baseline") continue;
            if (rest.compare(0, 7, "newton/") == 0) {
                if (rest == "newton/ordinary") newton_ordinary = r.ns;
                // Newton times stay in ns and out of the ratios, since one covers many calls. The
                // site is what follows the 7 characters of "newton/".
                if (r.ns > newton_worst) {
                    newton_worst = r.ns;
                    newton_worst_site = rest.substr(7);
                }
                continue;
            }
            // With a baseline of 1.5 ns, a method of 3.6 ns gets 2.4 and counts as within 3x.
            ratios.emplace_back(r.ns / base->second.ns, rest);
        }
        if (ratios.empty()) continue;
        // Orders by ratio, then by name, so the last pair is the worst method and the one at size
        // / 2 the median, the upper of the middle two for an even count.
        std::sort(ratios.begin(), ratios.end());
        const size_t within = size_t(std::count_if(ratios.begin(), ratios.end(), [](const auto& r) { return r.first <= 3.0; }));
        size_t calls = 0;
        for (const memhost::EquationInfo& e : s.plugin->registration().equations)
            calls += size_t(e.has(NE_SLOT_F)) + size_t(e.has(NE_SLOT_DF)) + size_t(e.c1 != nullptr);
        all_within += within;
        all_methods += ratios.size();
        // Of components with equally many equations, the first one listed is kept.
        if (s.plugin->registration().equations.size() > most_equations) {
            most_equations = s.plugin->registration().equations.size();
            largest = s.name;
            largest_newton = newton_worst;
        }
        // The strings from fixed() are temporaries that live until the end of this whole
        // statement, so their c_str() pointers hold while printf reads them.
        std::printf("| %s | %s | %zu | %s | %s (%s) | %zu/%zu | %zu | %s | %s (%s) | %s |\n", s.name.c_str(),
                    fixed(base->second.ns, 2).c_str(), ratios.size(), fixed(ratios[ratios.size() / 2].first, 2).c_str(),
                    fixed(ratios.back().first, 1).c_str(), ratios.back().second.c_str(), within, ratios.size(), calls,
                    fixed(newton_ordinary, 1).c_str(), fixed(newton_worst, 1).c_str(), newton_worst_site.c_str(),
                    errors ? (fixed(allocations, 0) + " (FAILED)").c_str() : fixed(allocations, 0).c_str());
    }
    if (all_methods == 0) return;
    std::printf("\nmethods within 3x of their baseline: %zu of %zu\n", all_within, all_methods);
    std::printf("largest component: %s (%zu equations), one Newton iteration's evaluation at most %s ns\n",
                largest.c_str(), most_equations, fixed(largest_newton, 1).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    bool details = false, min_time_given = false;
    // Our own flag has to go before the library sees the arguments, or it would be reported as
    // unrecognized. The search starts after the program name.
    args.erase(std::remove_if(args.begin() + 1, args.end(),
                              [&](char* a) {
                                  if (std::strcmp(a, "--details") != 0) return false;
                                  details = true;
                                  return true;
                              }),
               args.end());
    // Compares the 20 characters of the flag's name, so any value given for it counts and the
    // short default below stays out.
    for (char* a : args) min_time_given = min_time_given || std::strncmp(a, "--benchmark_min_time", 20) == 0;
    static char short_runs[] = "--benchmark_min_time=0.02";
    if (!min_time_given) args.push_back(short_runs);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

    // Declared outside the try block because the registered benchmarks point into the subjects,
    // which have to outlive the run. All are built before the first is registered.
    std::vector<Subject> subjects;
    try {
        for (const auto& [name, file] : deliverables()) subjects.push_back(make_subject(name, file));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ml_bench: %s\n", e.what());
        return 2;
    }
    if (subjects.empty()) {
        std::fprintf(stderr, "ml_bench: no plug-ins listed in %s\n", memhost::plugin_list_path().c_str());
        return 2;
    }
    for (Subject& s : subjects) register_subject(s);

    Collector collector(details);
    benchmark::RunSpecifiedBenchmarks(&collector);
    print_summary(subjects, collector);
    benchmark::Shutdown();

    // Exit code 1 means that a benchmark failed or allocated, so a script can test for it; 2, used
    // above, means that nothing was run.
    for (const auto& [name, r] : collector.results())
        if (r.error || r.allocations != 0) {
            std::fprintf(stderr, "ml_bench: %s allocated on the heap while evaluating\n", name.c_str());
            return 1;
        }
    return 0;
}
