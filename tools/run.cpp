// memlab run: a SPICE-style netlist, simulated as one DAE.
#include <iomanip>
#include <iostream>

#include "commands.h"
#include "report.h"
#include "run_deck.h"

namespace memlab {

namespace {

// Every saved vector against time, one plot below the other.
std::string plot_script(const std::string& csv, const std::string& image, const memsim::Trajectory& tr)
{
    const bool png = image.size() > 4 && image.compare(image.size() - 4, 4, ".png") == 0;
    const size_t n = tr.width() - 1;
    std::ostringstream s;
    s << "set terminal " << (png ? "pngcairo" : "svg") << " size 900," << std::max<size_t>(300, 220 * n) << "\n"
      << "set output '" << image << "'\nset datafile separator ','\nset multiplot layout " << n << ",1\n"
      << "set xlabel 'time [s]'\nset grid\n";
    for (size_t c = 1; c <= n; ++c)
        s << "plot '" << csv << "' every ::1 using 1:" << c + 1 << " with lines title '" << tr.columns[c] << "'\n";
    s << "unset multiplot\n";
    return s.str();
}

} // namespace

void run_netlist_command(const RunRequest& rq)
{
    memcircuit::RunOptions options;
    options.rtol = rq.rtol;
    options.atol = rq.atol;
    options.saves = rq.saves;
    options.warn = [](const std::string& line) { std::cerr << "memlab: " << line << "\n"; };
    const memcircuit::DeckRun run = memcircuit::run_deck(rq.deck, options);
    if (!rq.csv.empty()) memsim::write_csv(rq.csv, run.trajectory);
    if (!rq.plot.empty()) {
        if (rq.csv.empty()) throw std::invalid_argument("--plot needs --out: gnuplot reads the CSV file");
        memsim::run_gnuplot(plot_script(rq.csv, rq.plot, run.trajectory));
    }
    const memsim::SimStats& st = run.trajectory.stats;
    std::cout << rq.deck << ": " << run.devices << " devices, " << run.unknowns << " unknowns, " << run.nonzeros
              << " Jacobian entries, " << (run.sparse ? "sparse (KLU)" : "dense") << " solver\n"
              << "  steps " << st.steps << ", events located " << st.events << " (" << st.mode_changes
              << " changed the modes), residuals " << st.residual_evals << ", Jacobians " << st.jacobian_evals << "\n"
              << "  rows " << run.trajectory.rows() << ", run time " << std::fixed << std::setprecision(3) << st.seconds * 1e3
              << " ms\n"
              << std::defaultfloat;
}

} // namespace memlab
