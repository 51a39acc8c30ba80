// memlab simulate: one transient run of a device in the test circuit.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "commands.h"
#include "metrics.h"
#include "report.h"

namespace memlab {

namespace {

std::string unit_of(const memsim::PreparedRun& run, const std::string& name)
{
    auto it = run.units.find(name);
    return it == run.units.end() || it->second.empty() ? "" : " " + it->second;
}

} // namespace

void simulate(const std::string& file, const SimulateRequest& rq)
{
    auto plugin = memhost::Plugin::load(file);
    memsim::PreparedRun run = memsim::prepare_run(plugin, rq.run);
    memsim::Trajectory tr = memsim::simulate(*run.circuit, run.options);
    if (rq.noise < 0 || !std::isfinite(rq.noise)) throw std::invalid_argument("--noise must be a finite value of at least 0");
    if (rq.noise > 0) {
        if (rq.csv.empty()) throw std::invalid_argument("--noise needs --out: the noise goes into the CSV file");
        const size_t col = static_cast<size_t>(tr.column("i"));
        double peak = 0;
        for (size_t r = 0; r < tr.rows(); ++r) peak = std::max(peak, std::fabs(tr.at(r, col)));
        std::mt19937_64 rng(rq.seed);
        std::normal_distribution<double> gauss(0.0, rq.noise * peak);
        for (size_t r = 0; r < tr.rows(); ++r) tr.values[r * tr.width() + col] += gauss(rng);
    }
    if (!rq.csv.empty()) memsim::write_csv(rq.csv, tr);
    if (!rq.plot.empty()) {
        if (rq.csv.empty()) throw std::invalid_argument("--plot needs --out: gnuplot reads the CSV file");
        memsim::PlotRequest plot{rq.csv, rq.plot, run.deliverable + " - " + run.circuit->setup().drive.text(), run.units};
        memsim::run_gnuplot(memsim::plot_script(*run.circuit, plot));
    }
    const memsim::Summary s = memsim::summarize(*run.circuit, tr);
    const memsim::SimStats& st = tr.stats;
    std::cout << run.deliverable << (run.preset ? " (preset " + run.preset->name + ")" : "") << ", drive "
              << run.circuit->setup().drive.text();
    for (const auto& [name, wave] : run.circuit->setup().controls) std::cout << ", " << name << " " << wave.text();
    std::cout << ", t_end " << run.options.t_end << " s\n"
              << "  steps " << st.steps << ", events located " << st.events << " (" << st.mode_changes
              << " changed the modes), residuals " << st.residual_evals << ", Jacobians " << st.jacobian_evals << "\n";
    for (size_t k = 0; k < s.states.size(); ++k) {
        const std::string& from = tr.initial_from[k];
        std::cout << "  state " << s.states[k].name << ": " << s.states[k].min << " .. " << s.states[k].max
                  << unit_of(run, s.states[k].name) << " (start from " << (from.empty() ? "0, no start parameter" : from) << ")\n";
    }
    std::cout << "  peak current " << s.peak_current << " A, loop area " << s.loop_area << " V*A, run time "
              << std::fixed << std::setprecision(3) << st.seconds * 1e3 << " ms\n"
              << std::defaultfloat;
}

} // namespace memlab
