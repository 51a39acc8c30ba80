// memlab sweep: runs of one device over a grid of values and random
// samples, one table row per run, a progress line on a terminal, a plot of
// one summary figure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "commands.h"
#include "numbers.h"
#include "output_file.h"
#include "report.h"
#include "run_deck.h"
#include "run_record.h"

namespace memlab {

namespace {

// Quotes a field only if it holds a comma, a quote or a line break. Inside the quotes a quote is
// doubled and a line break becomes a space, so one run stays one line of the file: a "b", c turns
// into "a ""b"", c".
std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c == '\n' ? ' ' : c);
    return out + "\"";
}

// index, the swept keys, the figures, status, message; a failed run's
// figures are empty. Column names as in memlab's other CSV files
// (csv_column: "drive.amp" -> "drive_amp").
void write_table(std::ostream& out, const memsim::SweepTable& t)
{
    std::string line = "index";
    for (const std::string& k : t.keys) line += "," + csv_column(k);
    for (const std::string& f : t.figure_names()) line += "," + f;
    out << line << ",status,message\n";
    for (const memsim::SweepRow& r : t.rows) {
        line = std::to_string(r.index);
        for (double v : r.values) line += "," + memsim::exact_text(v);
        // A figure that is NaN is written as an empty field, so the column count stays the same in
        // each row.
        for (double v : t.figures(r)) line += "," + (std::isnan(v) ? std::string() : memsim::exact_text(v));
        // The ok branch ends in a comma: the message column is there, but empty.
        line += r.ok ? ",ok," : ",failed," + csv_field(r.message);
        out << line << "\n";
    }
}

// What a plot shows: the figure's column, and the swept key on the x axis
// (--against, by default the first grid key; none for a histogram). Checked
// before any run, on the table's columns.
struct PlotColumns {
    size_t figure = 0;
    std::string against; // "" for a histogram
    size_t x = 0;        // index of `against` among the keys
};

// Throws when the figure or the key is not in the table. It needs only the column names, not the
// rows, which lets sweep() call it on a table without runs and plot_script call it again on the
// real one.
PlotColumns plot_columns(const memsim::SweepTable& t, const SweepRequest& rq)
{
    PlotColumns c;
    const std::vector<std::string> figures = t.figure_names();
    auto f = std::find(figures.begin(), figures.end(), rq.figure);
    if (f == figures.end()) {
        std::string list;
        for (const std::string& n : figures) list += (list.empty() ? "" : ", ") + n;
        throw std::invalid_argument("--figure \"" + rq.figure + "\": not a figure of the table (" + list + ")");
    }
    c.figure = static_cast<size_t>(f - figures.begin());
    // An explicit --against wins; otherwise the first grid key is used. With neither, `against`
    // stays empty, which selects the histogram.
    c.against = rq.against.empty() && !rq.plan.grid.empty() ? rq.plan.grid[0].key : rq.against;
    const auto key = std::find(t.keys.begin(), t.keys.end(), c.against);
    if (!c.against.empty() && key == t.keys.end())
        throw std::invalid_argument("--against \"" + c.against + "\": not a swept key" +
                                    (t.keys.empty() ? std::string(" (nothing is swept)") : " (" + t.keys.front() + ", ...)"));
    // For a histogram the search normally finds nothing and x equals the number of keys, which is
    // no valid index. Test `against` before using x.
    c.x = static_cast<size_t>(key - t.keys.begin());
    return c;
}

// The figure against the key, or its histogram; the values go in as an
// inline data block.
std::string plot_script(const memsim::SweepTable& t, const SweepRequest& rq, PlotFormat format, const std::string& output)
{
    const PlotColumns c = plot_columns(t, rq);
    const size_t fig = c.figure, x = c.x;
    const std::string& against = c.against;
    const bool grid = !against.empty();
    std::ostringstream s;
    // The data travels inside the script as a gnuplot data block, so no second temporary file is
    // needed. Each row is "key,value" for a plot against a key and the value alone for a
    // histogram.
    s << "$runs << EOD\n";
    // Starting from the infinities lets the first value set both bounds. They are meaningful only
    // if n > 0, which is checked right after the loop.
    double lo = INFINITY, hi = -INFINITY;
    size_t n = 0;
    for (const memsim::SweepRow& r : t.rows) {
        const double v = t.figures(r)[fig];
        if (std::isnan(v)) continue; // a failed run
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++n;
        s << (grid ? memsim::exact_text(r.values[x]) + "," : "") << memsim::exact_text(v) << "\n";
    }
    if (n == 0) throw std::runtime_error("--plot: every run failed, nothing to draw");
    s << "EOD\nset terminal " << gnuplot_terminal(format) << "\nset output " << gnuplot_quoted(output)
      << "\nset datafile separator ','\nset grid\nset key off\n"
      << "set title " << gnuplot_quoted(t.deliverable + ": " + rq.figure + " over " + std::to_string(t.rows.size()) + " runs")
      << "\n";
    if (grid) {
        s << "set xlabel " << gnuplot_quoted(against) << "\nset ylabel " << gnuplot_quoted(rq.figure) << "\n";
        // Relies on t.keys listing the grid keys first, in the order of rq.plan.grid; an index
        // past them belongs to a sampled key, which has no log flag here. With more than one grid
        // key or more than one run per point, several values can share an x, so a joining line
        // would mislead.
        const bool on_grid = x < rq.plan.grid.size();
        if (on_grid && rq.plan.grid[x].log) s << "set logscale x\n";
        // A line through the points of a one-key grid; points otherwise.
        const bool line = on_grid && rq.plan.grid.size() == 1 && rq.plan.runs == 1;
        s << "plot $runs using 1:2" << (line ? " with linespoints" : " with points") << " pt 7 lc rgb '#1f5fa0'\n";
    } else {
        // The bin count is the square root of the number of values, held between 5 and 50: 4
        // values give 5 bins, 100 give 10, 10000 give 50.
        const size_t bins = std::clamp<size_t>(static_cast<size_t>(std::sqrt(static_cast<double>(n))), 5, 50);
        // If all values are equal the range is zero, and bin(x) would divide by it. The width is
        // then a thousandth of the value, or 1 when the value is 0.
        const double width = hi > lo ? (hi - lo) / static_cast<double>(bins) : (lo != 0 ? std::fabs(lo) * 1e-3 : 1.0);
        // bin(x) maps a value to the centre of its bin. The largest value would fall just past the
        // last bin, so it is put back into it: with lo = 0, w = 0.5 and 10 bins, x = 5 gives floor
        // 10, is set to 9 and lands at 4.75. "smooth frequency" then adds up the 1 of each run
        // that shares a centre.
        s << "set xlabel " << gnuplot_quoted(rq.figure) << "\nset ylabel 'runs'\nset yrange [0:*]\nset style fill solid 0.6\n"
          << "lo = " << memsim::exact_text(lo) << "\nw = " << memsim::exact_text(width) << "\n"
          << "bin(x) = lo + w * (floor((x - lo) / w) < " << bins << " ? floor((x - lo) / w) : " << bins - 1 << ") + w / 2\n"
          << "set boxwidth w * 0.95\n"
          << "plot $runs using (bin($1)):(1) smooth frequency with boxes lc rgb '#1f5fa0'\n";
    }
    // "set output" without a name makes gnuplot close the file, so the picture is complete before
    // the caller commits it.
    s << "set output\nundefine $runs\n";
    return s.str();
}

// "runs 340/1000, failed 2, 512 runs/s, 1.3 s left", rewritten in place.
class SweepProgressLine {
public:
    void operator()(const memsim::SweepProgress& p)
    {
        const auto now = std::chrono::steady_clock::now();
        // At most one update per 200 ms, since fast runs would otherwise spend their time on the
        // terminal. The last call is exempt, so the line always ends on the full count.
        if (p.done < p.total && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        // The mean rate since the start, also used for the time left: 340 of 1000 runs in 0.664 s
        // give 512 runs/s and 660 / 512 = 1.3 s. With no time elapsed or nothing done the rate is
        // 0, and the time left is shown as 0 instead of being divided by it.
        const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0.0;
        char line[160];
        // Padded, so that a shorter line covers a longer one.
        std::snprintf(line, sizeof line, "\rruns %zu/%zu, failed %zu, %.0f runs/s, %.1f s left%-12s", p.done, p.total,
                      p.failed, rate, rate > 0 ? static_cast<double>(p.total - p.done) / rate : 0.0, "");
        std::cerr << line << (p.done == p.total ? "\n" : "") << std::flush;
    }

private:
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

// Failed runs are counted and listed but do not change the return value; errors in the request or
// the outputs are thrown.
int sweep(const std::string& file, const SweepRequest& rq)
{
    const PlotFormat format = rq.plot.empty() ? PlotFormat::Svg : plot_format(rq.plot);
    if (!rq.csv.empty() && rq.csv == rq.plot) throw std::invalid_argument("--out and --plot name the same file " + rq.csv);
    auto plugin = memhost::Plugin::load(file);

    // Outputs are refused, and their temporary files made, before any run.
    const memsim::PreparedRun base = memsim::prepare_run(plugin, rq.plan.base);
    std::vector<NamedInput> inputs = inputs_of(file, base);
    const std::string table_target = rq.csv.empty() ? "-" : rq.csv;
    refuse_overwriting_inputs("--out", table_target, inputs);
    OutputFile table_file(table_target);
    // The table's target joins the list of inputs, so the check for --plot below also covers the
    // table.
    inputs.push_back({"--out file", table_target});
    std::unique_ptr<OutputFile> plot;
    if (!rq.plot.empty()) {
        refuse_overwriting_inputs("--plot", rq.plot, inputs);
        plot = std::make_unique<OutputFile>(rq.plot);
    }

    if (plot) { // the plot's columns are checked on the table's, before any run
        memsim::SweepOptions none;
        // An end of 0 asks for no runs: the table comes back with its columns only. The returned
        // PlotColumns is dropped, since the call matters for what it throws. Without it, a
        // misspelt --figure would show up only after the whole sweep.
        none.end = 0;
        plot_columns(memsim::run_sweep(plugin, rq.plan, none), rq);
    }

    memsim::SweepOptions options;
    options.jobs = rq.jobs;
    SweepProgressLine progress;
    // Passed by reference because the object holds the time of its last update; it must therefore
    // outlive run_sweep. When stderr is not a terminal no progress is set, which keeps carriage
    // returns out of log files.
    if (isatty(STDERR_FILENO)) options.progress = std::ref(progress);
    if (!rq.waveforms.empty()) {
        std::filesystem::create_directories(rq.waveforms);
        // The digits of the largest index, so that file names sort in run order: 1000 runs need 3
        // digits and index 7 becomes run_007.csv. The max keeps a plan of size 0 from wrapping
        // around below zero.
        const size_t digits = std::to_string(std::max<size_t>(rq.plan.size(), 1) - 1).size();
        const std::map<std::string, std::string> units = base.units;
        // Each run's waveforms go to a file of their own. rq is captured by reference, which holds
        // because the callback is used within this function's run_sweep call.
        options.trajectory = [digits, units, &rq](size_t index, const memsim::TestCircuit&, const memsim::Trajectory& tr) {
            std::string n = std::to_string(index);
            // std::min keeps the unsigned difference from wrapping should an index ever be longer
            // than `digits`.
            n.insert(0, digits - std::min(digits, n.size()), '0');
            OutputFile out((std::filesystem::path(rq.waveforms) / ("run_" + n + ".csv")).string());
            write_csv(out.stream(), tr, csv_comment(tr.columns, units));
            out.commit();
        };
    }
    const auto start = std::chrono::steady_clock::now();
    const memsim::SweepTable table = memsim::run_sweep(plugin, rq.plan, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    write_table(table_file.stream(), table);
    // Committed before the plot is drawn: if gnuplot fails, or every run failed and plot_script
    // throws, the results are still on disk.
    table_file.commit();
    if (plot) {
        run_gnuplot(plot_script(table, rq, format, plot->temp_name()), plot->folder());
        plot->commit();
    }
    // Standard output carries the data when it is an output.
    std::ostream& report = table_target == "-" || rq.plot == "-" ? std::cerr : std::cout;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    report << table.deliverable << ": " << table.rows.size() << " runs, " << table.failed() << " failed, " << time << " s\n";
    // The counter moves only for failed runs, as && skips it for the others, so the first five
    // failures are shown. The table holds the message of each one.
    size_t shown = 0;
    for (const memsim::SweepRow& r : table.rows)
        if (!r.ok && shown++ < 5) report << "  run " << r.index << ": " << r.message << "\n";
    return 0;
}

// The extension decides first, without touching the disk. A name without a slash and without a
// deck extension is not taken for a deck, even if such a file exists in the current folder.
bool is_deck_path(const std::string& path)
{
    const std::string ext = memsim::lower_case(std::filesystem::path(path).extension().string());
    if (ext == ".cir" || ext == ".sp" || ext == ".net") return true;
    if (ext == ".so" || path.find('/') == std::string::npos) return false;
    // Any other file named by a path: a deck unless it is a shared object.
    std::error_code ec;
    // With the error code, a path that is missing or cannot be examined gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    // Zeroed so that a file shorter than four bytes leaves defined contents, which then differ
    // from the ELF mark and count as a deck.
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    // The literal is split because a hex escape takes all hex digits that follow, and the E of ELF
    // is one.
    return std::string(magic, sizeof magic) != std::string("\x7f"
                                                           "ELF",
                                                           4);
}

int sweep_deck_command(const std::string& deck, const SweepRequest& rq)
{
    // What only a device sweep has is refused rather than ignored.
    const memsim::RunRequest& b = rq.plan.base;
    // rtol and atol are left out of this test because they are handed on to the deck run below.
    const bool device_only = !b.params.empty() || b.drive || !b.controls.empty() || b.series_resistance || b.t_end ||
        b.points || b.max_step || rq.plan.max_steps || !rq.plot.empty() || !rq.waveforms.empty() || !rq.against.empty();
    if (device_only)
        throw std::invalid_argument(deck + ": a deck sweep takes --grid, --sample, --runs, --seed, --jobs, --out, --save, --rtol "
                                           "and --atol (the circuit's settings are in the deck)");
    const std::string table_target = rq.csv.empty() ? "-" : rq.csv;
    refuse_overwriting_inputs("--out", table_target, {{"deck", deck}});
    OutputFile table_file(table_target);

    memcircuit::RunOptions options;
    options.rtol = b.rtol;
    options.atol = b.atol;
    options.saves = rq.saves;
    const auto start = std::chrono::steady_clock::now();
    // The deck is read inside this expression, so the reported seconds include parsing it.
    const memcircuit::DeckSweepTable t = memcircuit::sweep_deck(memcircuit::read_deck_file(deck), rq.plan, options, rq.jobs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::ostream& out = table_file.stream();
    std::string line = "index";
    for (const std::string& k : t.keys) line += "," + csv_column(k);
    for (const std::string& v : t.vectors) line += ",peak_" + csv_column(v);
    out << line << ",steps,events,status,message\n";
    for (const memcircuit::DeckSweepRow& r : t.rows) {
        line = std::to_string(r.index);
        for (double v : r.values) line += "," + memsim::exact_text(v);
        // The peaks are read only for a run that succeeded; a failed one gets an empty field per
        // vector, so the row keeps its width.
        for (size_t k = 0; k < t.vectors.size(); ++k) line += "," + (r.ok ? memsim::exact_text(r.peaks[k]) : std::string());
        // For a failed run the three commas leave steps and events empty, so "failed" still falls
        // under status.
        line += r.ok ? "," + std::to_string(r.steps) + "," + std::to_string(r.events) + ",ok," : ",,,failed," + csv_field(r.message);
        out << line << "\n";
    }
    table_file.commit();
    std::ostream& report = table_target == "-" ? std::cerr : std::cout;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    report << deck << ": " << t.rows.size() << " runs, " << t.failed() << " failed, " << time << " s\n";
    size_t shown = 0;
    for (const memcircuit::DeckSweepRow& r : t.rows)
        if (!r.ok && shown++ < 5) report << "  run " << r.index << ": " << r.message << "\n";
    return 0;
}

} // namespace memlab
