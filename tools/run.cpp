// memlab run: a SPICE-style netlist, simulated as one DAE.
#include <iomanip>
#include <iostream>
#include <memory>

#include "commands.h"
#include "output_file.h"
#include "report.h"
#include "run_deck.h"

namespace memlab {

// Checks the options, opens the outputs, simulates, then writes the table before the plot. Each
// output is committed separately, so a failure in gnuplot leaves a finished table in place. If the
// simulation throws, the OutputFile destructors remove the temporary files.
void run_netlist_command(const RunRequest& rq)
{
    // Parsed first, so a wrong extension is reported before a possibly long simulation. The SVG
    // fallback is never used, as no plot is made without a path.
    const PlotFormat format = rq.plot.empty() ? PlotFormat::Svg : plot_format(rq.plot);
    // This also refuses "-" for both, since equal text counts as the same target.
    if (!rq.csv.empty() && same_target(rq.csv, rq.plot))
        throw std::invalid_argument("--out " + rq.csv + " and --plot " + rq.plot + " name the same file");
    // Outputs are refused before anything is read into them and written whole.
    auto [csv, plot] = open_table_and_plot(rq.csv, rq.plot, {{"deck", rq.deck}});

    memcircuit::RunOptions options;
    options.rtol = rq.rtol;
    options.atol = rq.atol;
    options.saves = rq.saves;
    options.warn = [](const std::string& line) { std::cerr << "memlab: " << line << "\n"; };
    const memcircuit::DeckRun run = memcircuit::run_deck(rq.deck, options);
    if (csv) {
        // Column names follow the CSV rule (p.v -> p_v, i(v1) -> i_v1_); the
        // comment line keeps the vectors as written.
        std::string written = "vectors:";
        for (const std::string& c : run.trajectory.columns) written += " " + c;
        write_csv(csv->stream(), run.trajectory, written);
        csv->commit();
    }
    if (plot) {
        // The units stay empty because series_plot_script does not read them.
        const PlotRequest request{format, plot->temp_name(), rq.deck, {}};
        run_gnuplot(series_plot_script(run.trajectory, request), plot->folder());
        // gnuplot can exit with status 0 and still write nothing; stopping here keeps an empty
        // file from replacing an earlier plot.
        if (plot->size() == 0) throw std::runtime_error("gnuplot ended without writing the plot " + rq.plot);
        plot->commit();
    }
    const memsim::SimStats& st = run.trajectory.stats;
    // When the table or the plot goes to standard output, the summary moves to standard error so
    // that it does not end up inside the data.
    std::ostream& out = rq.csv == "-" || rq.plot == "-" ? std::cerr : std::cout;
    out << rq.deck << ": " << run.devices << " devices, " << run.unknowns << " unknowns, " << run.nonzeros << " Jacobian entries, "
        << (run.sparse ? "sparse (KLU)" : "dense") << " solver\n"
        << "  steps " << st.steps << ", events located " << st.events << " (" << st.mode_changes << " changed the modes, " << st.resumed
        << " stepped on from without a restart), residuals "
        << st.residual_evals << ", Jacobians " << st.jacobian_evals << "\n"
        << "  rows " << run.trajectory.rows() << ", run time " << std::fixed << std::setprecision(3) << st.seconds * 1e3 << " ms\n"
        << std::defaultfloat;
}

} // namespace memlab
