// memlab fit: a device's parameters from a measured current-voltage record,
// and with --compare a ranking of several devices on the same record.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "fit.h"
#include "numbers.h"
#include "output_file.h"
#include "report.h"

namespace memlab {

namespace {

// Measured and fitted loops side by side with the residual against time;
// gnuplot writes `output` in the folder it runs in.
std::string plot_script(const memfit::FitResult& r, PlotFormat format, const std::string& output)
{
    // The samples travel inside the script as the data block $data, so gnuplot reads no second
    // file. The three plot commands below pick their columns by number and must change with the
    // order written here.
    std::ostringstream s;
    s << std::setprecision(10);
    s << "set terminal " << gnuplot_terminal(format) << "\n"
      << "set output " << gnuplot_quoted(output) << "\n$data << EOD\n";
    // Columns are 1 time, 2 voltage, 3 measured current, 4 fitted current and 5 residual. The
    // loops use 2:3 and 2:4, the residual 1:5, and its sign is fitted minus measured.
    for (size_t k = 0; k < r.t.size(); ++k)
        s << r.t[k] << " " << r.v[k] << " " << r.i_measured[k] << " " << r.i_fitted[k] << " " << r.i_fitted[k] - r.i_measured[k] << "\n";
    s << "EOD\nset grid\nset key top left\nset format y \"%g\"\nset format x \"%g\"\n"
      << "set multiplot layout 1,2 title " << gnuplot_quoted(r.deliverable + " fitted to " + r.data_file + (r.converged ? "" : " (UNCONVERGED)")) << "\n"
      << "set xlabel \"v [V]\"\nset ylabel \"i [A]\"\n"
      << "plot $data using 2:3 with points pt 7 ps 0.3 lc rgb \"#888888\" title \"measured\", "
      << "$data using 2:4 with lines lw 1.5 lc rgb \"#1f5fa0\" title \"fitted\"\n"
      << "set xlabel \"time [s]\"\nset ylabel \"fitted - measured current [A]\"\n"
      << "plot $data using 1:5 with lines lw 1 lc rgb \"#a01f1f\" notitle\n"
      << "unset multiplot\nset output\nundefine $data\n";
    return s.str();
}

// Prints one fit as a table of free parameters, their correlations and the quality figures. The
// stream's flags persist between insertions, so the alignment and number format set for one part
// are put back before the next.
void print_result(const memfit::FitResult& r)
{
    std::cout << r.deliverable << " fitted to " << r.data_file << " (" << r.i_measured.size() << " samples, weights "
              << r.weights << ", " << r.derivatives << "): " << (r.converged ? "converged" : "DID NOT CONVERGE") << "\n";
    std::cout << "  " << std::left << std::setw(14) << "parameter" << std::setw(16) << "value" << std::setw(16)
              << "std error" << std::setw(16) << "start"
              << "bounds\n";
    for (const memfit::FittedParameter& p : r.free) {
        // setw pads just the next insertion. The bounds are made of several pieces, so they are
        // joined into one string first, and the value gets its 8 digits in a stream of its own
        // without changing the precision of std::cout.
        std::ostringstream bounds;
        bounds << "[" << p.lo << ", " << p.hi << "]" << (p.log_space ? " log" : "");
        std::ostringstream value;
        value << std::setprecision(8) << p.value;
        std::cout << "  " << std::setw(14) << p.name << std::setw(16) << value.str() << std::setw(16) << p.std_error
                  << std::setw(16) << p.start << bounds.str() << "\n";
    }
    const size_t k = r.free.size();
    // A single free parameter has no correlation to show.
    if (k > 1) {
        std::cout << "  correlation\n";
        for (size_t a = 0; a < k; ++a) {
            std::cout << "    " << std::setw(12) << r.free[a].name << std::right;
            // The matrix is stored row by row: with k = 3, row 1 and column 2 are element 1 * 3 +
            // 2 = 5.
            for (size_t b = 0; b < k; ++b) std::cout << std::setw(9) << std::fixed << std::setprecision(3) << r.correlation[a * k + b];
            std::cout << std::defaultfloat << std::setprecision(6) << std::left << "\n";
        }
    }
    // rms_relative is a fraction, so 0.012 is printed as 1.2%.
    std::cout << std::right << "  residual RMS " << r.rms_relative * 100 << "% of the current range, AIC " << r.aic
              << ", BIC " << r.bic << "\n  iterations " << r.iterations << ", simulations " << r.simulations << ", time "
              << std::fixed << std::setprecision(3) << r.seconds << " s" << std::defaultfloat << std::setprecision(6)
              << "\n  solver: " << r.message << "\n";
}

// The free and fixed parameters that apply to one of several devices: each
// names a parameter of at least one of them.
memfit::FitRequest request_for(const std::string& file, const memfit::FitRequest& all, bool compare)
{
    // A lone device gets the request unfiltered. Dropping a name here would hide a misspelt
    // parameter, because the check for unused names in fit() runs just for comparisons.
    if (!compare) return all;
    // An instance is made merely to ask the plug-in for its parameter names.
    const std::vector<std::string> known = memhost::Instance(memhost::Plugin::load(file), {}).parameter_names();
    auto has = [&](const std::string& name) { return std::find(known.begin(), known.end(), name) != known.end(); };
    // Copying the whole request keeps the weights, tolerances, preset and limits the same for each
    // device; the two name lists alone are rebuilt.
    memfit::FitRequest rq = all;
    rq.free.clear();
    rq.fixed.clear();
    for (const memfit::FreeParameter& f : all.free)
        if (has(f.name)) rq.free.push_back(f);
    for (const auto& fx : all.fixed)
        if (has(fx.first)) rq.fixed.push_back(fx);
    return rq;
}

} // namespace

// Checks the options, output names and parameter names before the first fit, as fits are the slow
// part. Then it fits each device in turn, ranks the results and writes the best one. Returns 0
// when each fit converged and 2 when at least one did not; wrong input is reported by exception.
int fit(const FitCommand& cmd)
{
    memfit::FitRequest rq;
    for (const std::string& f : cmd.free) rq.free.push_back(memfit::parse_free(f));
    for (const std::string& f : cmd.fix) {
        // The first '=' splits the text: "R=5" gives the name "R" and the number text "5", while
        // "R" and "=5" are refused.
        const size_t eq = f.find('=');
        if (eq == std::string::npos || eq == 0) throw memfit::FitError("--fix \"" + f + "\": expected K=V");
        rq.fixed.emplace_back(f.substr(0, eq), memsim::parse_number(f.substr(eq + 1), "--fix " + f.substr(0, eq)));
    }
    if (cmd.weights == "i")
        rq.weights = memfit::Weights::Current;
    else if (cmd.weights == "log-i")
        rq.weights = memfit::Weights::LogCurrent;
    else
        throw memfit::FitError("--weights \"" + cmd.weights + "\": use i or log-i");
    // An empty option means it was not given, so the default in FitRequest stays. The same holds
    // for --rtol below.
    if (!cmd.series_resistance.empty()) rq.series_resistance = memsim::parse_number(cmd.series_resistance, "--series-resistance");
    rq.preset = cmd.preset;
    rq.no_preset = cmd.no_preset;
    rq.max_iterations = cmd.max_iterations;
    rq.threads = cmd.threads;
    if (!cmd.rtol.empty()) rq.rtol = memsim::parse_number(cmd.rtol, "--rtol");
    if (cmd.models.empty()) throw memfit::FitError("name a deliverable, or several with --compare A,B,...");
    const bool compare = cmd.models.size() > 1;

    // Svg is a filler for a command without --plot; format is read again just where a plot is
    // written.
    const PlotFormat format = cmd.plot.empty() ? PlotFormat::Svg : plot_format(cmd.plot);
    if (!cmd.out.empty() && cmd.out == cmd.plot) throw memfit::FitError("--out and --plot name the same file " + cmd.out);
    const memfit::Measurement data = memfit::read_measurement(cmd.data, cmd.columns);
    std::vector<std::string> files;
    for (const std::string& m : cmd.models) files.push_back(resolve(m, cmd.target));
    // Both outputs are compared with the data file and each plug-in, so a mistyped --out or --plot
    // cannot replace something this command reads.
    std::vector<NamedInput> inputs{{"data file", cmd.data}};
    for (const std::string& f : files) inputs.push_back({"plug-in", f});
    if (!cmd.out.empty()) refuse_overwriting_inputs("--out", cmd.out, inputs);
    if (!cmd.plot.empty()) refuse_overwriting_inputs("--plot", cmd.plot, inputs);
    // requests, files and cmd.models share one index, and results follows the same order later.
    std::vector<memfit::FitRequest> requests;
    for (const std::string& file : files) requests.push_back(request_for(file, rq, compare));
    if (compare) {
        // Every name must apply somewhere; each device needs a free parameter.
        auto used = [&](const std::string& name, bool free) {
            // Searches the filtered requests: request_for() dropped each name a device lacks, so a
            // name found in none of them belongs to no compared device.
            for (const memfit::FitRequest& r : requests) {
                if (free && std::any_of(r.free.begin(), r.free.end(), [&](const memfit::FreeParameter& f) { return f.name == name; })) return true;
                if (!free && std::any_of(r.fixed.begin(), r.fixed.end(), [&](const auto& f) { return f.first == name; })) return true;
            }
            return false;
        };
        for (const memfit::FreeParameter& f : rq.free)
            if (!used(f.name, true)) throw memfit::FitError("--free " + f.name + ": not a parameter of any compared deliverable");
        for (const auto& f : rq.fixed)
            if (!used(f.first, false)) throw memfit::FitError("--fix " + f.first + ": not a parameter of any compared deliverable");
        for (size_t m = 0; m < files.size(); ++m)
            if (requests[m].free.empty()) throw memfit::FitError(cmd.models[m] + ": none of the --free parameters is one of its parameters");
    }

    std::vector<memfit::FitResult> results;
    for (size_t m = 0; m < files.size(); ++m) {
        results.push_back(memfit::fit(memhost::Plugin::load(files[m]), data, requests[m]));
        print_result(results.back());
    }
    // Holds indexes into results, best first. It is computed for a single device too, so order[0]
    // below is valid in both cases.
    const std::vector<size_t> order = memfit::rank_by_aic(results);
    if (compare) {
        // Differences are taken from the winner by AIC: values of 120 and 127.5 show as 0 and 7.5.
        // dBIC can be negative, since another device may have the lower BIC.
        const double best_aic = results[order[0]].aic, best_bic = results[order[0]].bic;
        std::cout << "ranking by AIC (BIC for ties):\n  " << std::left << std::setw(5) << "rank" << std::setw(30) << "deliverable"
                  << std::setw(6) << "free" << std::setw(14) << "RMS %" << std::setw(14) << "dAIC" << std::setw(14) << "dBIC"
                  << "converged\n";
        for (size_t k = 0; k < order.size(); ++k) {
            const memfit::FitResult& r = results[order[k]];
            std::cout << "  " << std::setw(5) << k + 1 << std::setw(30) << r.deliverable << std::setw(6) << r.free.size()
                      << std::setw(14) << r.rms_relative * 100 << std::setw(14) << r.aic - best_aic << std::setw(14)
                      << r.bic - best_bic << (r.converged ? "yes" : "no") << "\n";
        }
    }
    // The plot and the JSON describe this one result; the other devices appear just in the printed
    // tables.
    const memfit::FitResult& best = results[order[0]];

    // Outputs appear together, once everything has worked.
    std::unique_ptr<OutputFile> plot, json;
    if (!cmd.plot.empty()) {
        // gnuplot runs in the output's own folder and writes to the temporary name; commit() below
        // puts the plot in place.
        plot = std::make_unique<OutputFile>(cmd.plot);
        run_gnuplot(plot_script(best, format, plot->temp_name()), plot->folder());
    }
    if (!cmd.out.empty()) {
        json = std::make_unique<OutputFile>(cmd.out);
        json->stream() << memfit::result_json(best);
    }
    // Both files are complete by now. An exception while making either one leaves this function
    // before the first commit.
    if (plot) plot->commit();
    if (json) json->commit();
    for (const memfit::FitResult& r : results)
        if (!r.converged) std::cerr << "memlab: " << r.deliverable << ": the fit did not converge (" << r.message << "); the last estimate is reported and written, marked unconverged\n";
    // In a comparison one unconverged device is enough for status 2, even when the best one
    // converged.
    return std::all_of(results.begin(), results.end(), [](const memfit::FitResult& r) { return r.converged; }) ? 0 : 2;
}

} // namespace memlab
