/*
 * Expands grid axes and random distributions into numbered runs, simulates them on several threads
 * and collects summary figures in a table. The parsers turn option text into axes and
 * distributions; SweepPlan maps a run index to its swept values, which apply() writes into a copy
 * of the base circuit setup before simulate() and summarize(). A run's values follow from the plan
 * and its index alone, so neither the thread count nor the chosen index range changes them. Errors
 * in the plan throw before the first run starts, while an exception inside a run is stored in its
 * row and the sweep goes on.
 */
#include "sweep.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "numbers.h"
#include "run_limits.h"

namespace memsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Strips spaces and tabs only. Text made up entirely of them gives an empty string, where b is
// npos and e must not be used.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "KEY=REST" -> {KEY, REST}; `option` and `form` make the message.
std::pair<std::string, std::string> split_key(const std::string& text, const std::string& option, const std::string& form)
{
    // Only the first '=' separates, so the rest may hold more of them. The rest may also come back
    // empty; just an empty key is refused here.
    const size_t eq = text.find('=');
    const std::string key = eq == std::string::npos ? "" : trim(text.substr(0, eq));
    if (key.empty()) throw SweepError(option + " \"" + text + "\": expected " + form);
    return {key, trim(text.substr(eq + 1))};
}

// Returns at least one item, and empty items are kept: "a,,b" gives three and "" gives one.
// Callers rely on this when they check the number of parts.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        // For the last item p is npos and the length p - start is huge; substr cuts it off at the
        // end of the string.
        out.push_back(trim(s.substr(start, p - start)));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

// SplitMix64 step: advances x in place and returns a mixed copy of it, so repeated calls on one
// variable yield a sequence. The unsigned arithmetic wraps by design.
uint64_t splitmix(uint64_t& x)
{
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The drive text with one key set: "sine:amp=1,freq=2" + freq=5 -> "sine:amp=1,freq=5".
std::string with_drive_key(const std::string& drive, const std::string& key, double value)
{
    const size_t colon = drive.find(':');
    const std::string kind = drive.substr(0, colon);
    if (kind == "pwl") throw SweepError("drive." + key + ": a pwl drive has no settings to vary");
    std::vector<std::string> items;
    bool found = false;
    // A drive without settings, such as "sine" or "sine:", skips the loop and gets the new key as
    // its only item: "sine" with freq=5 becomes "sine:freq=5".
    if (colon != std::string::npos && colon + 1 < drive.size()) {
        for (std::string& item : split(drive.substr(colon + 1), ',')) {
            if (item.substr(0, item.find('=')) == key) {
                item = key + "=" + exact_text(value);
                found = true;
            }
            items.push_back(item);
        }
    }
    if (!found) items.push_back(key + "=" + exact_text(value));
    std::string out = kind + ":";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + items[k];
    return out;
}

enum class KeyKind { Parameter,
                     Drive,
                     SeriesResistance };

// A swept name resolved to what it changes. For SeriesResistance the name plays no part in
// apply().
struct Key {
    KeyKind kind;
    std::string name; // parameter name or drive key
};

// One run's circuit: the base setup with the swept values applied.
CircuitSetup apply(const CircuitSetup& base, const std::vector<Key>& keys, const std::vector<double>& values)
{
    CircuitSetup setup = base;
    // The drive is edited as text and parsed once after the loop, so several drive keys add up in
    // one waveform and the parser sees them together. Without a drive key the base waveform is
    // kept as it is.
    std::string drive = base.drive.text();
    bool drive_changed = false;
    for (size_t k = 0; k < keys.size(); ++k) {
        switch (keys[k].kind) {
        case KeyKind::Parameter:
            setup.params[keys[k].name] = values[k];
            break;
        case KeyKind::Drive:
            drive = with_drive_key(drive, keys[k].name, values[k]);
            drive_changed = true;
            break;
        case KeyKind::SeriesResistance:
            // Written as !(value >= 0) so that NaN is refused too. The error is thrown inside a
            // run, so it fails that run and not the sweep.
            if (!(values[k] >= 0) || !std::isfinite(values[k]))
                throw SimError("series_resistance " + exact_text(values[k]) + ": must be a finite value of at least 0");
            setup.series_resistance = values[k];
            break;
        }
    }
    if (drive_changed) setup.drive = Waveform::parse(drive);
    return setup;
}

} // namespace

// Reads for example "R=1:100:3,log". FROM may be above TO, which gives a descending axis.
GridAxis GridAxis::parse(const std::string& text)
{
    const std::string form = "NAME=FROM:TO:COUNT[,log]";
    auto [key, rest] = split_key(text, "--grid", form);
    GridAxis g;
    g.key = key;
    std::vector<std::string> parts = split(rest, ',');
    if (parts.size() == 2 && parts[1] == "log")
        g.log = true;
    else if (parts.size() != 1)
        throw SweepError("--grid \"" + text + "\": expected " + form);
    std::vector<std::string> range = split(parts[0], ':');
    if (range.size() != 3) throw SweepError("--grid \"" + text + "\": expected " + form);
    const std::string where = "--grid " + key;
    g.from = parse_number(range[0], where);
    g.to = parse_number(range[1], where);
    // A count of at least 1 matters later: size() and point() divide by it, and values() needs a
    // first point.
    const long count = parse_whole(range[2], where + " count", 1, kMaxSweepRuns);
    g.count = static_cast<int>(count);
    // With equal signs and no zero, to / from is positive and pow() in values() is defined;
    // -1:-100 is therefore a valid log axis.
    if (g.log && !((g.from > 0 && g.to > 0) || (g.from < 0 && g.to < 0)))
        throw SweepError(where + ": a log grid needs FROM and TO of the same sign, not zero");
    return g;
}

// Evenly spaced points, in ratio for a log axis: 1:100:3 gives 1, 10, 100 with log and 1, 50.5,
// 100 without.
std::vector<double> GridAxis::values() const
{
    std::vector<double> v(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        // A single point sits at FROM and TO is ignored; the test also avoids dividing by zero.
        const double f = count == 1 ? 0.0 : static_cast<double>(k) / (count - 1);
        v[k] = log ? from * std::pow(to / from, f) : from + (to - from) * f;
    }
    if (count > 1) v.back() = to; // the end exactly, whatever the rounding
    return v;
}

Distribution Distribution::parse(const std::string& text)
{
    const std::string form = "NAME=normal(MU,SIGMA) | lognormal(MEDIAN,SIGMA) | uniform(A,B)";
    auto [key, rest] = split_key(text, "--sample", form);
    Distribution d;
    d.key = key;
    const size_t open = rest.find('(');
    if (open == std::string::npos || rest.back() != ')') throw SweepError("--sample \"" + text + "\": expected " + form);
    const std::string kind = trim(rest.substr(0, open));
    // Takes the text between the first '(' and the final ')'. For "normal(0,1)" open is 6 and the
    // size 11, so 3 characters are taken: "0,1".
    std::vector<std::string> args = split(rest.substr(open + 1, rest.size() - open - 2), ',');
    if (kind == "normal")
        d.kind = Kind::Normal;
    else if (kind == "lognormal")
        d.kind = Kind::Lognormal;
    else if (kind == "uniform")
        d.kind = Kind::Uniform;
    else
        throw SweepError("--sample \"" + text + "\": unknown distribution \"" + kind + "\" (" + form + ")");
    if (args.size() != 2) throw SweepError("--sample \"" + text + "\": " + kind + " takes two numbers");
    const std::string where = "--sample " + key;
    d.a = parse_number(args[0], where);
    d.b = parse_number(args[1], where);
    // A spread of zero is allowed, as is A equal to B for uniform; the key then has the same value
    // in all runs.
    if (d.kind != Kind::Uniform && d.b < 0) throw SweepError(where + ": the spread " + args[1] + " is negative");
    if (d.kind == Kind::Lognormal && d.a <= 0) throw SweepError(where + ": the median " + args[0] + " must be above 0");
    if (d.kind == Kind::Uniform && d.b < d.a) throw SweepError(where + ": uniform(A,B) needs A <= B");
    return d;
}

// Maps two uniform numbers to one draw. Uniform uses only u1; the other two need u1 above 0 for
// the logarithm. The lognormal SIGMA is the spread of the logarithm, and z = 0 gives the median a.
double Distribution::value(double u1, double u2) const
{
    switch (kind) {
    case Kind::Uniform:
        return a + (b - a) * u1;
    case Kind::Normal:
    case Kind::Lognormal:
        break;
    }
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2); // Box-Muller
    return kind == Kind::Normal ? a + b * z : a * std::exp(b * z);
}

// The numbers for one run, computed from seed and index without shared state, so threads can call
// it in whatever order and a run can be repeated alone.
std::vector<double> sweep_uniforms(uint64_t seed, size_t index, size_t count)
{
    uint64_t s = seed;
    // The seed is mixed first, then combined with the index. Multiplying by an odd constant maps
    // different indices to different starting states under one seed.
    uint64_t state = splitmix(s) ^ (static_cast<uint64_t>(index) * 0xd1b54a32d192ed03ULL);
    std::vector<double> u(count);
    // The top 53 bits fill a double's precision. The added half makes the smallest result 2^-54
    // instead of 0, which keeps log(u1) finite and |z| below about 8.7.
    for (double& x : u) x = (static_cast<double>(splitmix(state) >> 11) + 0.5) * 0x1p-53; // in (0, 1)
    return u;
}

// Grid points times runs: axes of 3 and 4 points with 10 runs give 120. A negative runs counts as
// 0.
size_t SweepPlan::size() const
{
    size_t n = static_cast<size_t>(std::max(runs, 0L));
    for (const GridAxis& g : grid) {
        const auto c = static_cast<size_t>(g.count);
        // Testing by division before multiplying makes the product stop at the largest size_t
        // instead of wrapping to a small number that would pass check_sweep_size().
        n = n > std::numeric_limits<size_t>::max() / c ? std::numeric_limits<size_t>::max() : n * c;
    }
    return n;
}

// Grid axes first, then distributions. point() returns its values in the same order, and
// run_sweep() pairs the two by position, so they must change together.
std::vector<std::string> SweepPlan::keys() const
{
    std::vector<std::string> k;
    for (const GridAxis& g : grid) k.push_back(g.key);
    for (const Distribution& d : samples) k.push_back(d.key);
    return k;
}

std::vector<double> SweepPlan::point(size_t index) const
{
    std::vector<double> v;
    // Runs at the same grid point are consecutive. The grid number is then split into digits, one
    // per axis: with axes of 2 and 3 points and 4 runs, index 17 gives grid number 4, hence
    // position 1 on the second axis and 1 on the first.
    size_t g = index / static_cast<size_t>(std::max(runs, 1L));
    std::vector<size_t> at(grid.size());
    for (size_t k = grid.size(); k-- > 0;) { // the last axis fastest
        at[k] = g % static_cast<size_t>(grid[k].count);
        g /= static_cast<size_t>(grid[k].count);
    }
    for (size_t k = 0; k < grid.size(); ++k) v.push_back(grid[k].values()[at[k]]);
    // The full index is used, not the repeat number, so each grid point gets its own draws. Two
    // numbers are set aside per distribution whatever its kind, so changing one kind leaves the
    // draws of the others alone.
    const std::vector<double> u = sweep_uniforms(seed, index, 2 * samples.size());
    for (size_t k = 0; k < samples.size(); ++k) v.push_back(samples[k].value(u[2 * k], u[2 * k + 1]));
    return v;
}

// Column names for figures(); both must list the same items in the same order, with a minimum and
// a maximum for each state.
std::vector<std::string> SweepTable::figure_names() const
{
    std::vector<std::string> n = {"peak_current", "loop_area", "pinch_current"};
    for (const std::string& s : states) {
        n.push_back(s + "_min");
        n.push_back(s + "_max");
    }
    for (const char* c : {"events", "mode_changes", "steps"}) n.push_back(c);
    return n;
}

std::vector<double> SweepTable::figures(const SweepRow& row) const
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A failed run has no figures, so its row is filled with NaN to the full width and the columns
    // still line up.
    if (!row.ok) return std::vector<double>(figure_names().size(), nan);
    std::vector<double> f = {row.summary.peak_current, row.summary.loop_area, row.summary.pinch_current};
    for (const StateRange& s : row.summary.states) {
        f.push_back(s.min);
        f.push_back(s.max);
    }
    for (long c : {row.events, row.mode_changes, row.steps}) f.push_back(static_cast<double>(c));
    return f;
}

size_t SweepTable::failed() const
{
    return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.ok; }));
}

void check_sweep_size(const SweepPlan& plan)
{
    // Must come before the size test: with runs below 1, size() is 0 and would pass it.
    if (plan.runs < 1) throw SweepError("--runs " + std::to_string(plan.runs) + ": must be at least 1");
    if (plan.size() > static_cast<size_t>(kMaxSweepRuns))
        throw SweepError("the sweep has more than " + std::to_string(kMaxSweepRuns) + " runs (grid points times --runs)");
}

// Calls run once for each index in [begin, end) and returns when all calls are done. With more
// than one job the calls overlap and finish in no fixed order, and run must not throw, since an
// exception leaving a thread ends the program.
void for_each_index(size_t begin, size_t end, unsigned jobs, const std::function<void(size_t)>& run)
{
    if (end <= begin) return;
    // Zero jobs means one per hardware thread; hardware_concurrency() may itself return 0, hence
    // the lower bound of 1.
    jobs = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, end - begin));
    std::atomic<size_t> next{begin};
    auto worker = [&] {
        // Workers draw the next index from a shared counter, so a slow run holds up one thread
        // only. Each worker stops at its first number past the end.
        for (size_t index; (index = next.fetch_add(1)) < end;) run(index);
    };
    if (jobs == 1) {
        worker();
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < jobs; ++k) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
}

SweepTable run_sweep(const std::shared_ptr<const memhost::Plugin>& plugin, const SweepPlan& plan, const SweepOptions& opt)
{
    check_sweep_size(plan);
    keep_freed_memory();
    PreparedRun base = prepare_run(plugin, plan.base);
    if (plan.max_steps) base.options.max_steps = *plan.max_steps;

    // Every key once, each a parameter, a drive key or the series resistance.
    const std::vector<std::string> names = plan.keys();
    const std::vector<std::string> known = base.circuit->instance().parameter_names();
    std::vector<Key> keys;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& n = names[k];
        // Looks for the name among those before it, so a key given both as a grid axis and as a
        // distribution is caught as well.
        if (std::find(names.begin(), names.begin() + static_cast<long>(k), n) != names.begin() + static_cast<long>(k))
            throw SweepError("\"" + n + "\" is swept twice");
        // Parameters are matched first, so a parameter takes precedence over a drive key or
        // series_resistance of the same name.
        if (std::find(known.begin(), known.end(), n) != known.end())
            keys.push_back({KeyKind::Parameter, n});
        else if (n.rfind("drive.", 0) == 0 && n.size() > 6)
            keys.push_back({KeyKind::Drive, n.substr(6)});
        else if (n == "series_resistance")
            keys.push_back({KeyKind::SeriesResistance, n});
        else {
            std::string list;
            for (const std::string& p : known) list += (list.empty() ? "" : ", ") + p;
            throw SweepError("\"" + n + "\" is not a parameter of " + base.deliverable + " (its parameters: " + list +
                             "; also drive.KEY and series_resistance)");
        }
    }
    // A drive key the waveform does not have is a setup error, not a failed run.
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].kind == KeyKind::Drive) {
            try {
                // Tries the key with the value 1.0 and drops the result. The swept values
                // themselves are parsed in apply(), where a refusal only fails the run concerned.
                Waveform::parse(with_drive_key(base.circuit->setup().drive.text(), keys[k].name, 1.0));
            } catch (const WaveformError& e) {
                throw SweepError(names[k] + ": " + e.what());
            }
        }

    SweepTable table;
    table.deliverable = base.deliverable;
    table.keys = names;
    // Input 0 is the time, so unknown k is found at k + 1.
    for (size_t k : base.circuit->differential_unknowns()) table.states.push_back(base.circuit->inputs()[k + 1]);
    // The requested range is cut to the plan; a begin past the end gives an empty table.
    const size_t end = std::min(opt.end, plan.size());
    const size_t begin = std::min(opt.begin, end);
    // Sized before the threads start: each run then writes only to its own element, without a lock
    // and without the vector moving.
    table.rows.resize(end - begin);

    const CircuitSetup& base_setup = base.circuit->setup();
    auto run_one = [&](size_t index) {
        SweepRow& row = table.rows[index - begin];
        row.index = index;
        // Set outside the try block, so a failed row still shows the values it was run with.
        row.values = plan.point(index);
        try {
            TestCircuit circuit(plugin, apply(base_setup, keys, row.values));
            const Trajectory tr = simulate(circuit, base.options);
            row.summary = summarize(circuit, tr);
            row.events = tr.stats.events;
            row.mode_changes = tr.stats.mode_changes;
            row.steps = tr.stats.steps;
            row.ok = true;
            // Called on the worker's thread without the progress lock, so calls can overlap. If it
            // throws, the row is marked as failed although the simulation finished.
            if (opt.trajectory) opt.trajectory(index, circuit, tr);
        } catch (const std::exception& e) {
            row.ok = false;
            row.message = e.what();
        }
    };

    std::mutex progress_mutex;
    SweepProgress progress;
    progress.total = table.rows.size();
    const auto start = std::chrono::steady_clock::now();
    for_each_index(begin, end, opt.jobs, [&](size_t index) {
        run_one(index);
        if (!opt.progress) return;
        // Held during the callback too, so progress reports come one at a time with rising counts,
        // though not in index order.
        std::lock_guard<std::mutex> lock(progress_mutex);
        ++progress.done;
        if (!table.rows[index - begin].ok) ++progress.failed;
        progress.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        opt.progress(progress);
    });
    return table;
}

} // namespace memsim
