// memlab gallery: every built deliverable in the test circuit, on one HTML
// page. A device with a periodic drive runs at the preset's frequency f and
// at 3f and 10f over the same number of periods, so the page shows what
// identifies a memristor: a loop pinched at the origin whose lobes shrink as
// the frequency rises, with arrows for the direction it runs. A preset
// named "switching", where the file has one, adds a run that switches the
// device fully between its bounds.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "metrics.h"
#include "numbers.h"
#include "output_file.h"
#include "report.h"
#include "run_record.h"
#include "si_format.h"

namespace memlab {

namespace {

namespace fs = std::filesystem;

// Escapes the characters that matter both in element text and in double-quoted attributes, so one
// function serves both. Single quotes are left as they are, so attributes on the page must use
// double quotes. Other bytes, including those of UTF-8 letters, pass through unchanged.
std::string html(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A number with its unit, never broken across lines.
std::string n(const std::string& text) { return "<span class=\"n\">" + html(text) + "</span>"; }

// A name without an entry gives "", which axis_of() takes as a quantity without a unit and leaves
// unscaled.
std::string unit_of(const std::map<std::string, std::string>& units, const std::string& name)
{
    auto it = units.find(name);
    return it == units.end() ? "" : it->second;
}

// One simulation shown on a card.
struct Run {
    std::string label; // "f", "3f", "10f", "switching"
    std::string csv;   // file name in the gallery folder
    double freq = 0;   // of the drive; 0 when not periodic
    // Kept after the simulation because the plots and tables still read the circuit, units,
    // options and preset from it.
    memsim::PreparedRun prepared;
    memsim::Trajectory trajectory;
    memsim::Summary summary;
};

// Collects what the page shows of one device. A non-empty error means there may be no runs, and
// write_card() then stops after the message. plot_error affects the figures alone; the tables are
// still written.
struct Card {
    std::string name, error, plot_error;
    std::vector<Run> runs; // the frequencies first, then "switching"
    bool switching = false;
};

// The waveform text with its frequency multiplied by `k` and its times
// (delay, rise) divided by it; "" for a waveform that is not periodic.
std::string faster(const std::string& text, double k)
{
    // With k = 3, "sine:freq=2,delay=3" becomes "sine:freq=6,delay=1". Without a colon the whole
    // text is the kind, since substr() with npos runs to the end, and the field list is empty.
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (kind != "sine" && kind != "triangle" && kind != "square") return "";
    std::string out = kind + ":";
    bool has_freq = false;
    std::istringstream fields(colon == std::string::npos ? "" : text.substr(colon + 1));
    for (std::string field; std::getline(fields, field, ',');) {
        const size_t eq = field.find('=');
        // A field without '=' gives the same "" as a waveform that is not periodic, so callers
        // treat both alike.
        if (eq == std::string::npos) return "";
        const std::string key = field.substr(0, eq);
        double v = memsim::parse_number(field.substr(eq + 1), "drive " + key);
        if (key == "freq") {
            v *= k;
            has_freq = true;
        } else if (key == "delay" || key == "rise") {
            v /= k;
        }
        // A trailing ':' shows that no field has been written yet, so the first one gets no comma.
        out += (out.back() == ':' ? "" : ",") + key + "=" + exact(v);
    }
    // "sine" alone with k = 3 becomes "sine:freq=3".
    if (!has_freq) out += std::string(out.back() == ':' ? "" : ",") + "freq=" + exact(k); // the default frequency is 1
    return out;
}

// The runs of one device: the preset at f, 3f and 10f (same number of
// periods), and its "switching" preset when the file has one.
Card simulate_card(const Entry& e)
{
    Card card;
    card.name = e.name;
    auto plugin = memhost::Plugin::load(e.file);
    // Prepared to read the preset and the drive, not simulated; the run "f" prepares its own copy
    // from the same empty request. preset and drive refer into base, which therefore has to live
    // until the end of this function.
    const memsim::PreparedRun base = memsim::prepare_run(plugin, {});
    const memsim::Preset& preset = *base.preset;
    auto add = [&](const std::string& label, const memsim::RunRequest& rq, double freq) {
        Run r;
        r.label = label;
        r.freq = freq;
        // The label keeps the files of one device apart: for a device named "x" they are x.csv,
        // x-3f.csv, x-10f.csv and x-switching.csv.
        r.csv = e.name + (label == "f" ? "" : "-" + label) + ".csv";
        r.prepared = memsim::prepare_run(plugin, rq);
        r.trajectory = memsim::simulate(*r.prepared.circuit, r.prepared.options);
        r.summary = memsim::summarize(*r.prepared.circuit, r.trajectory);
        card.runs.push_back(std::move(r));
    };
    const memsim::Waveform& drive = base.circuit->setup().drive;
    // faster() with a factor of 1 serves as the test for a periodic waveform, since it returns ""
    // for other kinds. The frequency must also be positive, as it is used to derive periods.
    const bool periodic = !faster(preset.drive, 1.0).empty() && drive.freq() > 0;
    add("f", {}, periodic ? drive.freq() : 0.0);
    if (periodic)
        for (double k : {3.0, 10.0}) {
            memsim::RunRequest rq;
            rq.drive = faster(preset.drive, k);
            // Periodic control inputs speed up with the drive and so keep their timing relative to
            // it; a control that is not periodic keeps its text.
            for (const auto& [name, text] : preset.controls) {
                const std::string control = faster(text, k);
                rq.controls[name] = control.empty() ? text : control;
            }
            // Dividing the end time by k keeps the number of periods: 5 s at 1 Hz and 5/3 s at 3
            // Hz both hold five.
            rq.t_end = preset.t_end / k;
            add(exact(k) + "f", rq, drive.freq() * k);
        }
    // Added after the frequency runs, because write_card() and gallery() take the switching run
    // from the back of the list.
    for (const memsim::Preset& p : memsim::load_presets(preset.file))
        if (p.name == "switching") {
            memsim::RunRequest rq;
            rq.preset = "switching";
            // 0 marks a drive that is not periodic; titles then omit the frequency and time is
            // plotted in seconds.
            add("switching", rq, faster(p.drive, 1.0).empty() ? 0.0 : memsim::Waveform::parse(p.drive).freq());
            card.switching = true;
        }
    return card;
}

// Frequency runs index this directly and there are at most three of them. States use their number
// modulo 6, so that 6 must follow the length of this list.
const char* const kColours[] = {"#1f5fa0", "#d0641c", "#2e9a4a", "#8a3ea0", "#b8860b", "#606060"};

// Arrows along a loop: at a quarter, half and three quarters of the last
// period, from a row to a later one, so the head points the way it runs.
std::string loop_arrows(const memsim::TestCircuit& c, const memsim::Trajectory& tr, double freq, double v_factor, double i_factor,
                        const char* colour)
{
    // input() gives the position of a quantity in a trajectory row, where column 0 is time.
    const size_t cv = static_cast<size_t>(c.input("v")), ci = static_cast<size_t>(c.input("i"));
    // Arrows are placed on rows of kind Output; rows of other kinds are passed over.
    std::vector<size_t> rows;
    for (size_t r = 0; r < tr.rows(); ++r)
        if (tr.kind[r] == memsim::Trajectory::Output) rows.push_back(r);
    // With fewer than eight such rows the curve is too coarse for arrows.
    if (rows.size() < 8) return "";
    const double t_end = tr.at(rows.back(), 0);
    // Without a frequency the whole run counts as one period.
    const double period = freq > 0 ? 1.0 / freq : t_end;
    const double start = std::max(0.0, t_end - period);
    std::ostringstream s;
    // The arrows sit at the middle of each quarter. With freq 2 and an end time of 5, the period
    // is 0.5 and starts at 4.5, so they fall near 4.5625, 4.6875, 4.8125 and 4.9375.
    for (double fraction : {0.125, 0.375, 0.625, 0.875}) {
        const double t = start + fraction * (t_end - start);
        // k stops at the first output row that is not before t, but no later than the last but
        // one. The head lies up to three rows further on, cut at the last row, so tail and head
        // are different rows.
        size_t k = 0;
        while (k + 2 < rows.size() && tr.at(rows[k], 0) < t) ++k;
        const size_t a = rows[k], b = rows[std::min(k + 3, rows.size() - 1)];
        const double v0 = tr.at(a, cv) * v_factor, i0 = tr.at(a, ci) * i_factor, v1 = tr.at(b, cv) * v_factor,
                     i1 = tr.at(b, ci) * i_factor;
        // Equal end points give an arrow without a direction, as when the device rests.
        if (v0 == v1 && i0 == i1) continue;
        s << "set arrow from " << exact(v0) << "," << exact(i0) << " to " << exact(v1) << "," << exact(i1)
          << " head filled size screen 0.025,22 lw 2.5 lc rgb '" << colour << "' front\n";
    }
    return s.str();
}

// Writes the trajectory as an inline gnuplot block, with each row and column, commas between them.
// Column k here is column k + 1 for gnuplot, and the script has to set the comma as its separator
// before plotting.
void data_block(std::ostringstream& s, const std::string& name, const memsim::Trajectory& tr)
{
    s << "$" << name << " << EOD\n";
    for (size_t r = 0; r < tr.rows(); ++r) {
        for (size_t k = 0; k < tr.width(); ++k) s << (k ? "," : "") << exact(tr.at(r, k));
        s << "\n";
    }
    s << "EOD\n";
}

// An axis in prefixed units ("i [µA]"): the factor the data are multiplied
// by and the label, chosen from the largest magnitude shown.
struct Axis {
    double factor = 1.0;
    std::string label;
};

// For "i" in A with a largest value of 0.00025, si() gives 250 µA, so the factor is 1e6 and the
// label "i [µA]". Where no prefix can be found, the factor stays 1 and the label shows the plain
// unit.
Axis axis_of(const std::string& name, const std::string& unit, double largest)
{
    Axis a{1.0, unit.empty() ? name : name + " [" + unit + "]"};
    // Without a unit there is nothing to prefix, and a largest value of zero, infinity or NaN
    // gives no scale to choose from.
    if (unit.empty() || !(largest > 0) || !std::isfinite(largest)) return a;
    // The prefix si() gives the largest value (after rounding) scales the axis.
    const std::string shown = si(largest, unit, 4);
    const std::string nbsp = "\u00a0";
    const size_t space = shown.find(nbsp);
    // A number written with a power of ten carries no prefix to read off.
    if (space == std::string::npos || shown.find("×10") != std::string::npos) return a;
    // After the no-break space comes the prefix with the unit. Cutting the unit off the end leaves
    // the prefix: "µA" without "A" is "µ".
    const std::string prefixed = shown.substr(space + nbsp.size());
    const std::string prefix = prefixed.substr(0, prefixed.size() - unit.size());
    // The keys must match the prefixes si() writes byte for byte, including the character used for
    // µ.
    static const std::map<std::string, int> powers{{"f", -15}, {"p", -12}, {"n", -9}, {"µ", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}, {"G", 9}, {"T", 12}};
    auto it = powers.find(prefix);
    if (it == powers.end()) return a;
    // Data are multiplied by the inverse of the prefix: µ stands for 10^-6, so the factor is 10^6.
    a.factor = std::pow(10.0, -it->second);
    a.label = name + " [" + prefixed + "]";
    return a;
}

// The largest magnitude of one column over several runs. Without rows it is 0. A NaN is passed
// over, because std::max keeps its first argument when the comparison is false.
double largest(const std::vector<const memsim::Trajectory*>& trs, size_t col)
{
    double m = 0.0;
    for (const memsim::Trajectory* tr : trs)
        for (size_t r = 0; r < tr->rows(); ++r) m = std::max(m, std::fabs(tr->at(r, col)));
    return m;
}

// Side by side: the loops of the frequency runs with arrows, and the states
// against time in periods of the drive (v and i for a device without
// states). Axes of plain units carry SI prefixes.
std::string fingerprint_script(const std::string& heading, const std::vector<const Run*>& shown, const std::string& output)
{
    // shown must not be empty: its first run supplies the circuit, the units and the choice of
    // time axis. The pointers are used just while the text is built.
    const size_t runs = shown.size();
    const memsim::TestCircuit& c = *shown.front()->prepared.circuit;
    const std::map<std::string, std::string>& units = shown.front()->prepared.units;
    std::vector<const memsim::Trajectory*> trs;
    for (size_t k = 0; k < runs; ++k) trs.push_back(&shown[k]->trajectory);
    const size_t cv = static_cast<size_t>(c.input("v")), ci = static_cast<size_t>(c.input("i"));
    // One scale for the runs together, so that the loops can be compared by size.
    const Axis av = axis_of("v", unit_of(units, "v"), largest(trs, cv)), ai = axis_of("i", unit_of(units, "i"), largest(trs, ci));
    // gnuplot counts columns from 1: column 2 of a trajectory with a factor of 1000 becomes the
    // expression ($3*1000).
    auto column = [](size_t col, double factor) { return "($" + std::to_string(col + 1) + "*" + exact(factor) + ")"; };

    std::ostringstream s;
    for (size_t k = 0; k < runs; ++k) data_block(s, "run" + std::to_string(k), shown[k]->trajectory);
    s << "set terminal svg size 1000,430 noenhanced font 'sans,12' background rgb 'white'\n"
      << "set output " << gnuplot_quoted(output) << "\n"
      << "set datafile separator ','\nset grid\nset key top left\nset format x '%g'\nset format y '%g'\n"
      << "set offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05\n"
      << "set multiplot layout 1,2 title " << gnuplot_quoted(heading + " - " + c.setup().drive.text()) << "\n";
    auto title = [&](size_t k) {
        const Run& r = *shown[k];
        return r.freq > 0 ? r.label + " = " + si(r.freq, "Hz", 3) : r.label;
    };
    s << "set xlabel " << gnuplot_quoted(av.label) << "\nset ylabel " << gnuplot_quoted(ai.label) << "\n";
    // Arrows have to be set before the plot command that draws them. They use the same factors as
    // the curves, or they would lie off the loops, and "unset arrow" afterwards keeps them out of
    // the right-hand plot.
    for (size_t k = 0; k < runs; ++k) s << loop_arrows(c, shown[k]->trajectory, shown[k]->freq, av.factor, ai.factor, kColours[k]);
    s << "plot ";
    for (size_t k = 0; k < runs; ++k)
        s << (k ? ", " : "") << "$run" << k << " using " << column(cv, av.factor) << ":" << column(ci, ai.factor)
          << " with lines lw 1.6 lc rgb '" << kColours[k] << "' title " << gnuplot_quoted(title(k));
    s << "\nunset arrow\n";
    // The first run decides the time axis for the whole plot.
    const bool periods = shown.front()->freq > 0;
    s << "set xlabel " << gnuplot_quoted(periods ? "time [periods of the drive]" : "time [s]") << "\n";
    // Time multiplied by the run's own frequency counts periods, so 0.5 s at 6 Hz lies at 3 and
    // runs of different frequency line up. Otherwise "1" selects the time column as it is.
    auto time_of = [&](size_t k) { return periods ? "($1*" + exact(shown[k]->freq) + ")" : std::string("1"); };
    const std::vector<size_t>& states = c.differential_unknowns();
    if (!states.empty()) {
        // Few states: every run; many: the first run only, one line each.
        const size_t shown_runs = states.size() <= 2 ? runs : 1;
        // States share one axis. If their units differ, the unit is dropped, and axis_of() then
        // leaves the values unscaled under the plain label "state".
        std::string unit = unit_of(units, c.inputs()[states.front() + 1]);
        for (size_t k : states)
            if (unit_of(units, c.inputs()[k + 1]) != unit) unit = "";
        double top = 0.0;
        // States are numbered without the time column, hence the + 1 wherever a state is looked up
        // in a trajectory or in inputs().
        for (size_t k : states) top = std::max(top, largest(trs, k + 1));
        const Axis ax = axis_of("state", unit, top);
        s << "set ylabel " << gnuplot_quoted(ax.label) << "\nplot ";
        bool first = true;
        for (size_t r = 0; r < shown_runs; ++r)
            for (size_t j = 0; j < states.size(); ++j) {
                const std::string& name = c.inputs()[states[j] + 1];
                // With several runs the colour tells the run and a dashed line marks the second
                // state, which is why that form is limited to two states. With one run the colour
                // tells the state.
                s << (first ? "" : ", ") << "$run" << r << " using " << time_of(r) << ":" << column(states[j] + 1, ax.factor)
                  << " with lines lw 1.6 lc rgb '" << kColours[shown_runs > 1 ? r : j % 6] << "'"
                  << (shown_runs > 1 && j > 0 ? " dt 2" : "") << " title "
                  << gnuplot_quoted(shown_runs > 1 ? name + " (" + shown[r]->label + ")" : name);
                first = false;
            }
        s << "\n";
    } else {
        // Just the first run is drawn in this branch, so the current axis is scaled from it alone
        // and not from the larger set used for the loops.
        const std::vector<const memsim::Trajectory*> first_run{trs.front()};
        const Axis ai0 = axis_of("i", unit_of(units, "i"), largest(first_run, ci));
        // Voltage and control inputs use the left axis, unscaled. The current has its own axis on
        // the right, as its size may be far from theirs.
        s << "set ylabel 'voltage [V]'\nset y2label " << gnuplot_quoted(ai0.label)
          << "\nset y2tics\nset ytics nomirror\nplot $run0 using " << time_of(0) << ":" << cv + 1 << " with lines lw 1.6 title 'v'";
        for (int k : c.control_inputs())
            s << ", $run0 using " << time_of(0) << ":" << k + 1 << " with lines lw 1.6 title " << gnuplot_quoted(c.inputs()[k]);
        // The second axis is removed again because the scripts of the devices are joined and run
        // in one gnuplot session, where settings carry over.
        s << ", $run0 using " << time_of(0) << ":" << column(ci, ai0.factor) << " axes x1y2 with lines lw 1.6 title 'i'\n"
          << "unset y2tics\nunset y2label\nset ytics mirror\n";
    }
    // Resetting the output makes gnuplot finish the file. The blocks are then dropped, since the
    // next script in the session uses the names $run0, $run1 and so on again.
    s << "unset multiplot\nset output\n";
    for (size_t k = 0; k < runs; ++k) s << "undefine $run" << k << "\n";
    return s.str();
}

// Figures of one run, with noise below the solver's tolerance shown as 0:
// a state's range against atol + rtol times its largest magnitude, the loop
// area against rtol times the box of peak voltage and peak current.
void figures_row(std::ostream& out, const Run& r)
{
    const memsim::SolverOptions& o = r.prepared.options;
    const memsim::Summary& s = r.summary;
    std::string ranges;
    for (const memsim::StateRange& st : s.states) {
        const std::string u = unit_of(r.prepared.units, st.name);
        // With atol 1e-9, rtol 1e-6 and a largest magnitude of 2, the limit is 2.001e-6. It is
        // handed to si() for both ends of the range.
        const double noise = o.atol + o.rtol * std::max(std::fabs(st.min), std::fabs(st.max));
        ranges += (ranges.empty() ? "" : "<br>") + html(st.name) + " " + n(si(st.min, u, 4, noise)) + " to " +
            n(si(st.max, u, 4, noise));
    }
    const std::string run = r.freq > 0 ? r.label + " = " + si(r.freq, "Hz", 3) : r.label;
    // The limit for the loop area is ten times rtol times peak current times peak voltage: with
    // rtol 1e-6, 1 mA and 2 V it is 2e-8 V·A.
    out << "<tr><td class=\"text\">" << html(run) << " <a href=\"" << html(r.csv) << "\">CSV</a></td><td class=\"text\">"
        << (ranges.empty() ? "no state" : ranges) << "</td><td>" << n(si(s.peak_current, "A")) << "</td><td>"
        << n(si(s.loop_area, "V·A", 3, 10 * o.rtol * s.peak_current * s.peak_voltage)) << "</td><td>"
        << r.trajectory.stats.steps << " / " << r.trajectory.stats.events << "</td><td>"
        << n(si(r.trajectory.stats.seconds, "s", 2)) << "</td></tr>\n";
}

void write_card(std::ostream& out, const Card& c)
{
    out << "<section class=\"card\" id=\"" << html(c.name) << "\">\n<h2>" << html(c.name) << "</h2>\n";
    // A failed device may have no runs, so this has to return before runs.front() is used below.
    if (!c.error.empty()) {
        out << "<p class=\"err\">" << html(c.error) << "</p>\n</section>\n";
        return;
    }
    const Run& base = c.runs.front();
    const memsim::Preset& p = *base.prepared.preset;
    // The switching run is in the list but is not one of the frequencies. More than one remaining
    // run means the drive was periodic, which selects the caption.
    const size_t loops = c.runs.size() - (c.switching ? 1 : 0);
    out << "<p>" << html(p.about) << "</p>\n";
    if (c.plot_error.empty()) {
        out << "<figure><img src=\"" << html(c.name) << ".svg\" alt=\"" << html(c.name)
            << ": current-voltage loops and states\"><figcaption>"
            << (loops > 1 ? "Left: the current&ndash;voltage loop at the preset's frequency f and at 3f and 10f over the same "
                            "number of periods; arrows show the direction it runs. Right: the states against time in "
                            "periods of the drive."
                          : "Left: the current&ndash;voltage curve. Right: the states against time.")
            << "</figcaption></figure>\n";
        if (c.switching)
            out << "<figure><img src=\"" << html(c.name) << "-switching.svg\" alt=\"" << html(c.name)
                << ": full switching\"><figcaption>Preset <code>switching</code>: "
                << html(c.runs.back().prepared.preset->about) << "</figcaption></figure>\n";
    } else {
        out << "<p class=\"err\">Plots: " << html(c.plot_error) << "</p>\n";
    }
    out << "<table class=\"figures\"><tr><th>run</th><th>state range</th><th>peak current</th><th>loop area</th>"
        << "<th>steps / events</th><th>run time</th></tr>\n";
    // The figures come from the simulations, so they are shown even when plotting failed.
    for (const Run& r : c.runs) figures_row(out, r);
    out << "</table>\n";

    out << "<p>Preset <code>" << html(p.name) << "</code> of <a href=\"presets/" << html(c.name) << ".json\">" << html(c.name)
        << ".json</a>: drive <code>" << html(p.drive) << "</code>";
    for (const auto& [name, text] : p.controls) out << ", " << html(name) << " <code>" << html(text) << "</code>";
    out << ", series resistance " << n(si(p.series_resistance, "Ω")) << ", end time " << n(si(p.t_end, "s"))
        << ", rtol " << n(si(base.prepared.options.rtol, "")) << ", atol " << n(si(base.prepared.options.atol, ""))
        << ".</p>\n";
    // Each source once, numbered; the parameters refer to it.
    std::vector<std::string> sources;
    // Returns a number counted from 1 and adds a text on its first use. Asking again for the same
    // text changes nothing, so the two calls in one table row below agree in whatever order they
    // run.
    auto source_number = [&](const std::string& text) {
        auto it = std::find(sources.begin(), sources.end(), text);
        if (it == sources.end()) it = sources.insert(sources.end(), text);
        return static_cast<size_t>(it - sources.begin()) + 1;
    };
    out << "<table class=\"params\"><tr><th>parameter</th><th>value</th><th>what it is</th><th>source</th></tr>\n";
    for (const memsim::ParameterValue& v : p.parameters)
        out << "<tr><td class=\"text\">" << html(v.name) << "</td><td>" << n(si(v.value, v.unit, 6)) << "</td><td class=\"wrap\">"
            << html(v.description) << "</td><td class=\"text\"><a href=\"#" << html(c.name) << "-source-"
            << source_number(v.source) << "\">[" << source_number(v.source) << "]</a></td></tr>\n";
    out << "</table>\n<ol class=\"sources\">\n";
    // The list has to follow the table, because writing the table is what fills sources. The
    // card's name is part of each id, as the cards share one page and their numbers all start at
    // 1.
    for (size_t k = 0; k < sources.size(); ++k)
        out << "<li id=\"" << html(c.name) << "-source-" << k + 1 << "\">" << html(sources[k]) << "</li>\n";
    out << "</ol>\n</section>\n";
}

// The class names must match those written by n(), figures_row() and write_card(). The nowrap rule
// for .n is what keeps a number and its unit on one line.
const char* const kStyle = R"(
body{font-family:sans-serif;margin:0 auto;padding:1em;max-width:1100px;line-height:1.4;color:#222}
.card{border:1px solid #ccc;border-radius:6px;padding:0.8em 1em;margin:1.5em 0;overflow-wrap:break-word}
h2{margin:0.2em 0 0.4em}
figure{margin:0.5em 0}
img{max-width:100%;height:auto;display:block}
figcaption{font-size:0.9em;color:#555}
table{border-collapse:collapse;font-size:0.9em;margin:0.6em 0;max-width:100%}
td,th{border:1px solid #bbb;padding:3px 6px;text-align:right;vertical-align:top}
.n,code{white-space:nowrap}
th,td.text{text-align:left}
td.wrap{text-align:left}
.err{color:#a00}
.sources{font-size:0.85em;color:#444}
nav a{margin-right:0.8em;white-space:nowrap}
@media (max-width:760px){td,th{padding:2px 4px} table{font-size:0.82em}}
)";

} // namespace

// Simulates each deliverable, draws the plots in one gnuplot run, writes the page and then moves
// the files into place. A device that fails gets a card with its message and the others go on.
// Returns 0 when the devices and the plots succeeded, otherwise 1.
int gallery(const std::string& dir)
{
    if (dir.empty()) throw std::invalid_argument("gallery --out: the folder name is empty");
    if (fs::exists(dir) && !fs::is_directory(dir)) throw std::invalid_argument("gallery --out " + dir + " is not a folder");
    // Creates the gallery folder as well, if needed, since it is the parent of "presets".
    fs::create_directories(fs::path(dir) / "presets");
    // Each file goes to a temporary name of its own and is renamed into place
    // once whole; the page's own files are the only ones touched.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    // Each file is held through a pointer, so a returned reference stays valid while later calls
    // make the vector grow; index below relies on this.
    auto output = [&](const std::string& name) -> OutputFile& {
        const std::string path = (fs::path(dir) / name).string();
        refuse_overwriting_inputs("gallery --out", path, {});
        outputs.push_back(std::make_unique<OutputFile>(path));
        return *outputs.back();
    };
    std::vector<Card> cards;
    std::string script;
    for (const Entry& e : deliverables()) {
        Card card;
        try {
            card = simulate_card(e);
            for (const Run& r : card.runs) write_csv(output(r.csv).stream(), r.trajectory, csv_comment(r.trajectory.columns, r.prepared.units));
            const std::string& preset_file = card.runs.front().prepared.preset->file;
            // The preset file is copied byte by byte in binary mode, so the page links to the very
            // file the run used.
            std::ifstream in(preset_file, std::ios::binary);
            output("presets/" + e.name + ".json").stream() << in.rdbuf();
            // These point into card.runs, so they must be used before the card is moved into
            // cards. The script keeps text, not pointers.
            std::vector<const Run*> loops;
            for (const Run& r : card.runs)
                if (r.label != "switching") loops.push_back(&r);
            // gnuplot gets the temporary name; the page links to the final one, which exists after
            // the commit.
            script += fingerprint_script(e.name, loops, output(e.name + ".svg").temp_name());
            if (card.switching)
                script += fingerprint_script(e.name + " - switching", {&card.runs.back()}, output(e.name + "-switching.svg").temp_name());
        } catch (const std::exception& ex) {
            // When simulate_card() throws, card is still empty, so the name has to be set here for
            // the page's heading and link.
            card.name = e.name;
            card.error = ex.what();
            std::cerr << "memlab gallery: " << e.name << ": " << ex.what() << "\n";
        }
        cards.push_back(std::move(card));
    }
    std::string plot_error;
    try {
        // One run draws the plots of the whole gallery, so an error here is shown on each card
        // that was simulated. With no script there is nothing to draw.
        if (!script.empty()) run_gnuplot(script, dir);
    } catch (const std::exception& ex) {
        plot_error = ex.what();
        std::cerr << "memlab gallery: " << ex.what() << "\n";
    }

    auto is_plot = [](const OutputFile& o) {
        const std::string& t = o.target();
        return t.size() > 4 && t.compare(t.size() - 4, 4, ".svg") == 0;
    };
    // A run without an error may still have left a plot empty. If several are, the last one is
    // named.
    if (plot_error.empty())
        for (const auto& o : outputs)
            if (is_plot(*o) && o->size() == 0) plot_error = "gnuplot ended without writing " + o->target();
    // Created after the other files, so it is the last in outputs and is committed last: the page
    // appears once the files it links to are in place.
    OutputFile& index = output("index.html");
    std::ostream& out = index.stream();
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>memlab gallery</title>\n<style>"
        << kStyle << "</style></head><body>\n"
        << "<h1>memlab gallery</h1>\n<p>Every deliverable of this build in the test circuit: a voltage source drives node "
        << "<code>p</code> (through the preset's series resistor, if any), node <code>n</code> is grounded. A memristor shows "
        << "a current&ndash;voltage loop pinched at the origin whose lobes shrink as the drive's frequency rises; a resistor "
        << "shows one line at every frequency. Figures below the solver's tolerance are shown as 0.</p>\n<nav>";
    for (const Card& c : cards) out << "<a href=\"#" << html(c.name) << "\">" << html(c.name) << "</a> ";
    out << "</nav>\n";
    int failures = 0;
    for (Card& c : cards) {
        if (!c.error.empty()) ++failures;
        c.plot_error = plot_error;
        write_card(out, c);
    }
    out << "</body></html>\n";
    std::vector<std::string> replaced;
    for (const auto& o : outputs) {
        // A plot gnuplot did not write replaces no earlier one.
        if (is_plot(*o) && o->size() == 0) continue;
        // A true result is counted as having replaced an earlier file, for the list printed below.
        if (o->commit()) replaced.push_back(fs::path(o->target()).filename().string());
    }
    std::cout << "gallery: " << cards.size() - failures << " of " << cards.size() << " deliverables simulated\n";
    if (!replaced.empty()) {
        std::cout << "replaced " << replaced.size() << " files of an earlier page:";
        for (const std::string& name : replaced) std::cout << " " << name;
        std::cout << "\n";
    }
    std::cout << "page: " << fs::absolute(index.target()).string() << "\n";
    return failures == 0 && plot_error.empty() ? 0 : 1;
}

} // namespace memlab
