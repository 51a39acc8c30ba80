/*
 * Writes a trajectory as CSV, builds a gnuplot script that plots such a CSV, and pipes a script
 * through gnuplot. The script holds no data: it names the CSV by path and picks columns by number,
 * so the column order from write_csv and the indices worked out in plot_script must agree, with
 * time first and the event marker last. The CSV must therefore exist before run_gnuplot gets the
 * script. Names, titles and paths enter the script through gnuplot_string, and failures are thrown
 * as SimError.
 */
#include "report.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace memsim {

namespace {

void put(std::string& line, double v)
{
    // Room for the longest shortest form, such as -2.2250738585072014e-308 with 24 characters.
    // to_chars adds no terminator, so r.ptr marks the end.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back exactly
    line.append(buf, r.ptr);
}

std::string label(const std::string& name, const std::map<std::string, std::string>& units)
{
    auto it = units.find(name);
    return it == units.end() || it->second.empty() ? name : name + " [" + it->second + "]";
}

} // namespace

std::string gnuplot_string(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_csv(std::ostream& out, const Trajectory& tr)
{
    std::string line;
    for (size_t c = 0; c < tr.width(); ++c) line += tr.columns[c] + ",";
    line += "event\n";
    out << line;
    for (size_t r = 0; r < tr.rows(); ++r) {
        line.clear();
        for (size_t c = 0; c < tr.width(); ++c) {
            put(line, tr.at(r, c));
            line += ',';
        }
        // A single character, so a kind reads back as its number only from 0 to 9.
        line += static_cast<char>('0' + tr.kind[r]);
        line += '\n';
        out << line;
    }
}

void write_csv(const std::string& file, const Trajectory& tr)
{
    std::ofstream out(file);
    if (!out) throw SimError("cannot write " + file);
    write_csv(out, tr);
    if (!out) throw SimError("cannot write " + file);
}

std::string plot_script(const TestCircuit& c, const PlotRequest& rq)
{
    // Any other ending gives SVG, as does a bare ".png".
    const bool png = rq.image.size() > 4 && rq.image.compare(rq.image.size() - 4, 4, ".png") == 0;
    std::ostringstream s;
    s << "set terminal " << (png ? "pngcairo" : "svg") << " size 1000,420 noenhanced font \"sans,11\""
      << (png ? "" : " background rgb \"white\"") << "\n"
      << "set output " << gnuplot_string(rq.image) << "\n"
      << "set datafile separator \",\"\n"
      << "set grid\nset key top left\nset format y \"%g\"\nset format x \"%g\"\n"
      << "set offsets 0, 0, graph 0.05, graph 0.05\n"
      << "set multiplot layout 1,2 title " << gnuplot_string(rq.title) << "\n";
    const int col_v = c.input("v") + 1, col_i = c.input("i") + 1; // gnuplot counts from 1
    // "every ::1" skips the CSV's header row.
    const std::string data = gnuplot_string(rq.csv) + " every ::1 using ";
    s << "set xlabel " << gnuplot_string(label("v", rq.units)) << "\nset ylabel " << gnuplot_string(label("i", rq.units)) << "\n"
      << "plot " << data << col_v << ":" << col_i << " with lines lw 1.5 lc rgb \"#1f5fa0\" notitle\n";
    s << "set xlabel " << gnuplot_string(label("time", rq.units)) << "\n";
    const std::vector<size_t>& states = c.differential_unknowns();
    if (!states.empty()) {
        std::string unit;
        bool same = true;
        for (size_t k : states) {
            // Unknowns leave out time, which is input 0: unknown 2 is inputs()[3] and gnuplot
            // column 4, hence k + 1 here and k + 2 in the plot command.
            auto it = rq.units.find(c.inputs()[k + 1]);
            const std::string u = it == rq.units.end() ? "" : it->second;
            if (k == states.front())
                unit = u;
            else
                same = same && u == unit;
        }
        // A unit shared by every state goes on the axis; with mixed units each curve's title
        // carries its own.
        s << "set ylabel " << gnuplot_string(same && !unit.empty() ? "state [" + unit + "]" : "state") << "\nplot ";
        for (size_t k : states) {
            const std::string& name = c.inputs()[k + 1];
            s << (k == states.front() ? "" : ", ") << data << "1:" << k + 2 << " with lines lw 1.5 title "
              << gnuplot_string(same ? name : label(name, rq.units));
        }
        s << "\n";
    } else {
        s << "set ylabel \"voltage [V]\"\nset y2label " << gnuplot_string(label("i", rq.units)) << "\nset y2tics\nset ytics nomirror\n"
          << "plot " << data << "1:" << col_v << " with lines lw 1.5 title \"v\"";
        // These are input indices, not unknowns, so the column is k + 1.
        for (int k : c.control_inputs()) s << ", " << data << "1:" << k + 1 << " with lines lw 1.5 title " << gnuplot_string(c.inputs()[k]);
        s << ", " << data << "1:" << col_i << " axes x1y2 with lines lw 1.5 title \"i\"\n"
          << "unset y2tics\nunset y2label\nset ytics mirror\n";
    }
    // The empty "set output" makes gnuplot close the image file.
    s << "unset multiplot\nset output\n";
    return s.str();
}

void run_gnuplot(const std::string& script)
{
    char err_name[] = "/tmp/memlab-gnuplot-XXXXXX";
    // Fills in the X's in place, so err_name must be a writable array. Only the name is needed,
    // since the shell reopens the file.
    const int fd = mkstemp(err_name);
    if (fd < 0) throw SimError("cannot create a temporary file for gnuplot's messages");
    close(fd);
    const std::string err_file = err_name;
    const std::string command = "gnuplot 2>" + err_file;
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) throw SimError("cannot start gnuplot");
    std::fwrite(script.data(), 1, script.size(), pipe);
    // Waits for gnuplot to exit, so its messages are complete before they are read.
    const int status = pclose(pipe);
    std::ifstream err(err_file);
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    std::remove(err_file.c_str());
    if (status != 0) {
        // 127 is the shell's status for a command it cannot find.
        const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        // Otherwise the message is cut at the first line end from character 200 on; a shorter one
        // is kept whole.
        throw SimError(missing ? "gnuplot is not installed (Debian package gnuplot-nox)"
                               : "gnuplot failed: " + message.substr(0, message.find('\n', 200)));
    }
}

} // namespace memsim
