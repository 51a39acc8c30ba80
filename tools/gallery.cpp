// memlab gallery: every built deliverable simulated with its default
// preset, one plot each and a table of figures, on one HTML page.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "metrics.h"
#include "output_file.h"
#include "report.h"

namespace memlab {

namespace {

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

std::string num(double v, int precision = 4)
{
    std::ostringstream s;
    s << std::setprecision(precision) << v;
    return s.str();
}

struct Card {
    std::string name, error;
    memsim::PreparedRun run;
    memsim::Summary summary;
    memsim::SimStats stats;
};

std::string unit(const memsim::PreparedRun& run, const std::string& name)
{
    auto it = run.units.find(name);
    return it == run.units.end() ? "" : it->second;
}

} // namespace

int gallery(const std::string& dir)
{
    namespace fs = std::filesystem;
    if (dir.empty()) throw std::invalid_argument("gallery --out: the folder name is empty");
    if (fs::exists(dir) && !fs::is_directory(dir)) throw std::invalid_argument("gallery --out " + dir + " is not a folder");
    fs::create_directories(dir);
    // Each file goes to a temporary name of its own and is renamed into place
    // once whole; the page's own files are the only ones touched.
    std::vector<std::unique_ptr<OutputFile>> outputs;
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
        card.name = e.name;
        try {
            auto plugin = memhost::Plugin::load(e.file);
            card.run = memsim::prepare_run(plugin, {});
            const memsim::Trajectory tr = memsim::simulate(*card.run.circuit, card.run.options);
            write_csv(output(e.name + ".csv").stream(), tr);
            const PlotRequest plot{PlotFormat::Svg, output(e.name + ".svg").temp_name(),
                                   e.name + " - " + card.run.circuit->setup().drive.text(), card.run.units};
            script += plot_script(*card.run.circuit, tr, plot);
            card.summary = memsim::summarize(*card.run.circuit, tr);
            card.stats = tr.stats;
        } catch (const std::exception& ex) {
            card.error = ex.what();
            std::cerr << "memlab gallery: " << e.name << ": " << ex.what() << "\n";
        }
        cards.push_back(std::move(card));
    }
    std::string plot_error;
    try {
        if (!script.empty()) run_gnuplot(script, dir);
    } catch (const std::exception& ex) {
        plot_error = ex.what();
        std::cerr << "memlab gallery: " << ex.what() << "\n";
    }

    OutputFile& index = output("index.html");
    std::ostream& out = index.stream();
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>memlab gallery</title>\n"
        << "<style>body{font-family:sans-serif;margin:2em;max-width:1100px}table{border-collapse:collapse}"
        << "td,th{border:1px solid #bbb;padding:3px 8px;text-align:right}td:first-child,th,td.text{text-align:left}"
        << ".err{color:#a00}img{max-width:100%}section{margin-top:2.5em}</style></head><body>\n"
        << "<h1>memlab gallery</h1>\n<p>Every deliverable of this build in the test circuit: a voltage source drives node "
        << "<code>p</code> (through the preset's series resistor, if any), node <code>n</code> is grounded. Each device runs with "
        << "its default preset; the plots show the current&ndash;voltage loop and the states against time.</p>\n";
    if (!plot_error.empty()) out << "<p class=\"err\">Plots: " << html(plot_error) << "</p>\n";
    out << "<table><tr><th>device</th><th>drive</th><th>steps</th><th>events located</th><th>state range</th>"
        << "<th>peak current [A]</th><th>loop area [V&middot;A]</th><th>run time [ms]</th></tr>\n";
    int failures = 0;
    for (const Card& c : cards) {
        out << "<tr><td><a href=\"#" << html(c.name) << "\">" << html(c.name) << "</a></td>";
        if (!c.error.empty()) {
            ++failures;
            out << "<td colspan=\"7\" class=\"err\">" << html(c.error) << "</td></tr>\n";
            continue;
        }
        std::string ranges;
        for (const memsim::StateRange& r : c.summary.states)
            ranges += (ranges.empty() ? "" : "<br>") + html(r.name) + ": " + num(r.min) + " .. " + num(r.max) + " " +
                html(unit(c.run, r.name));
        out << "<td class=\"text\">" << html(c.run.circuit->setup().drive.text()) << "</td><td>" << c.stats.steps << "</td><td>"
            << c.stats.events << "</td><td>" << (ranges.empty() ? "-" : ranges) << "</td><td>" << num(c.summary.peak_current)
            << "</td><td>" << num(c.summary.loop_area) << "</td><td>" << num(c.stats.seconds * 1e3, 3) << "</td></tr>\n";
    }
    out << "</table>\n";
    for (const Card& c : cards) {
        if (!c.error.empty()) continue;
        const memsim::Preset& p = *c.run.preset;
        out << "<section id=\"" << html(c.name) << "\"><h2>" << html(c.name) << "</h2>\n<p>" << html(p.about) << "</p>\n"
            << "<img src=\"" << html(c.name) << ".svg\" alt=\"" << html(c.name) << " plots\">\n"
            << "<p>Preset <code>" << html(p.name) << "</code> (" << html(fs::path(p.file).filename().string()) << "): drive <code>"
            << html(p.drive) << "</code>";
        for (const auto& [name, text] : p.controls) out << ", " << html(name) << " <code>" << html(text) << "</code>";
        out << ", series resistance " << num(p.series_resistance) << " &Omega;, t_end " << num(p.t_end) << " s, rtol "
            << num(c.run.options.rtol) << ", atol " << num(c.run.options.atol) << ".</p>\n"
            << "<table><tr><th>parameter</th><th>value</th><th>unit</th><th>source</th></tr>\n";
        for (const memsim::ParameterValue& v : p.parameters)
            out << "<tr><td>" << html(v.name) << "</td><td>" << num(v.value, 6) << "</td><td class=\"text\">" << html(v.unit)
                << "</td><td class=\"text\">" << html(v.source) << "</td></tr>\n";
        out << "</table></section>\n";
    }
    out << "</body></html>\n";
    std::vector<std::string> replaced;
    for (const auto& o : outputs) {
        // Without gnuplot the plots stay unwritten: no empty file replaces an old one.
        if (!plot_error.empty() && o->target().size() > 4 && o->target().compare(o->target().size() - 4, 4, ".svg") == 0) continue;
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
