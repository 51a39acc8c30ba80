// memlab simulate: one transient run of a device in the test circuit.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "commands.h"
#include "metrics.h"
#include "output_file.h"
#include "report.h"
#include "run_record.h"

namespace memlab {

namespace {

// The result starts with a space so that it can be appended straight to a number. A name without
// an entry and an entry with an empty unit both give "", so no stray blank is printed.
std::string unit_of(const memsim::PreparedRun& run, const std::string& name)
{
    auto it = run.units.find(name);
    return it == run.units.end() || it->second.empty() ? "" : " " + it->second;
}

// Returns the lines of the states that left their declared ranges.
std::vector<std::string> print_summary(std::ostream& out, const memsim::PreparedRun& run, const memsim::Trajectory& tr)
{
    const memsim::Summary s = memsim::summarize(*run.circuit, tr);
    const memsim::SimStats& st = tr.stats;
    out << run.deliverable << (run.preset ? " (preset " + run.preset->name + ")" : "") << ", drive "
        << run.circuit->setup().drive.text();
    for (const auto& [name, wave] : run.circuit->setup().controls) out << ", " << name << " " << wave.text();
    out << ", t_end " << run.options.t_end << " s\n"
        << "  steps " << st.steps << ", events located " << st.events << " (" << st.mode_changes
        << " changed the modes, " << st.resumed << " stepped on from without a restart), residuals " << st.residual_evals << ", Jacobians " << st.jacobian_evals << "\n";
    // Works on the extremes already gathered in s, so the check needs no second pass over the
    // trajectory.
    const std::vector<std::string> outside = memsim::range_warnings(s, run.options, run.units);
    for (size_t k = 0; k < s.states.size(); ++k) {
        const memsim::StateRange& r = s.states[k];
        // tr.initial_from is read with the index of s.states, so both must list the states in the
        // same order.
        const std::string& from = tr.initial_from[k];
        out << "  state " << r.name << ": " << r.min << " .. " << r.max << unit_of(run, r.name) << " (start from "
            << (from.empty() ? "0, no start parameter" : from);
        if (r.bounded) out << "; range " << r.lower << " .. " << r.upper;
        out << ")\n";
    }
    // These warnings are printed but not returned; only the range warnings in `outside` reach the
    // caller and can make --strict fail.
    for (const std::string& w : tr.warnings) out << "  warning: " << w << "\n";
    for (const std::string& w : outside) out << "  warning: " << w << "\n";
    // std::fixed and the precision are set after the current and the loop area, so of these
    // figures they shape the run time alone: 0.0123456 s prints as 12.346 ms.
    out << "  peak current " << s.peak_current << " A, loop area " << s.loop_area << " V*A, run time " << std::fixed
        << std::setprecision(3) << st.seconds * 1e3 << " ms\n"
        << std::defaultfloat;
    return outside;
}

} // namespace

// Lists the files a run reads, each with a label, for the check that no output replaces one of
// them. The preset and the pwl files are known only after prepare_run, so callers prepare the run
// before they open outputs.
std::vector<NamedInput> inputs_of(const std::string& plugin_file, const memsim::PreparedRun& run)
{
    std::vector<NamedInput> in{{"plug-in", plugin_file}};
    if (run.preset) in.push_back({"preset file", run.preset->file});
    const memsim::CircuitSetup& setup = run.circuit->setup();
    if (!setup.drive.file().empty()) in.push_back({"pwl file", setup.drive.file()});
    for (const auto& [name, wave] : setup.controls)
        if (!wave.file().empty()) in.push_back({"pwl file", wave.file()});
    return in;
}

void simulate(const std::string& file, const SimulateRequest& rq)
{
    // Resolved first, so a format that plot_format rejects stops the command before the plug-in is
    // loaded. Svg is just a filler when no plot is asked for.
    const PlotFormat format = rq.plot.empty() ? PlotFormat::Svg : plot_format(rq.plot);
    if (!rq.csv.empty() && same_target(rq.csv, rq.plot))
        throw std::invalid_argument("--out " + rq.csv + " and --plot " + rq.plot + " name the same file");
    // The isfinite test also catches NaN, for which `rq.noise < 0` is false.
    if (rq.noise < 0 || !std::isfinite(rq.noise)) throw std::invalid_argument("--noise must be a finite value of at least 0");
    if (rq.noise > 0 && rq.csv.empty()) throw std::invalid_argument("--noise needs --out: the noise goes into the CSV file");
    auto plugin = memhost::Plugin::load(file);
    memsim::PreparedRun run = memsim::prepare_run(plugin, rq.run);
    // Applied after prepare_run, so a limit given in the request replaces the one that came with
    // the run.
    if (rq.max_steps) run.options.max_steps = *rq.max_steps;

    // Refused before anything is written; the temporary files are made
    // before the run so that an unwritable folder shows at once.
    auto [csv, plot] = open_table_and_plot(rq.csv, rq.plot, inputs_of(file, run));

    // Declared outside the block because the trajectory is needed to the end, while the progress
    // line lives only as long as the simulation.
    memsim::Trajectory tr;
    {
        ProgressLine progress(rq.progress);
        run.options.progress = progress.callback();
        tr = memsim::simulate(*run.circuit, run.options);
    }
    if (rq.noise > 0) {
        const size_t col = static_cast<size_t>(tr.column("i"));
        // The noise level is relative to the largest |i| of the run: with --noise 0.01 and a peak
        // of 2 mA the standard deviation is 20 µA. The peak is taken in a pass of its own, before
        // any sample is changed.
        double peak = 0;
        for (size_t r = 0; r < tr.rows(); ++r) peak = std::max(peak, std::fabs(tr.at(r, col)));
        std::mt19937_64 rng(rq.seed);
        std::normal_distribution<double> gauss(0.0, rq.noise * peak);
        // The values are stored row by row, so column `col` of row r lies at r * width + col.
        for (size_t r = 0; r < tr.rows(); ++r) tr.values[r * tr.width() + col] += gauss(rng);
    }
    if (csv) {
        write_csv(csv->stream(), tr, csv_comment(tr.columns, run.units));
        // The table is committed before gnuplot starts, so a failing plot does not cost the user
        // the CSV file.
        csv->commit();
    }
    if (plot) {
        const PlotRequest request{format, plot->temp_name(), run.deliverable + " - " + run.circuit->setup().drive.text(),
                                  run.units};
        run_gnuplot(plot_script(*run.circuit, tr, request), plot->folder());
        // A gnuplot run that returns normally may still have produced nothing; the size test keeps
        // an empty file from being committed as the plot.
        if (plot->size() == 0) throw std::runtime_error("gnuplot ended without writing the plot " + rq.plot);
        plot->commit();
    }
    // Standard output carries the data when "-" is an output.
    const std::vector<std::string> outside = print_summary(rq.csv == "-" || rq.plot == "-" ? std::cerr : std::cout, run, tr);
    // Checked last, so under --strict the outputs are already committed and the summary printed
    // when the error is raised. It names only the first state out of range; the summary lists them
    // all.
    if (rq.strict && !outside.empty()) throw memsim::SimError(outside.front() + " (--strict)");
}

} // namespace memlab
