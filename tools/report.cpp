#include "report.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "numbers.h"

extern char** environ;

namespace memlab {

namespace {

// Appends to `line` instead of returning a string, so a caller can build a whole row in one
// buffer. The shortest form of a double takes at most 24 characters, so 32 always suffice and the
// error code needs no check. to_chars ignores the locale, which keeps the decimal point from
// becoming a comma that would split a column.
void put(std::string& line, double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back exactly
    line.append(buf, r.ptr);
}

// Axis text such as "i [A]"; a name with a missing or empty unit stays bare instead of getting
// "[]".
std::string label(const std::string& name, const std::map<std::string, std::string>& units)
{
    auto it = units.find(name);
    return it == units.end() || it->second.empty() ? name : name + " [" + it->second + "]";
}

// The first line of gnuplot's complaint that says something.
std::string first_complaint(const std::string& log)
{
    std::istringstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
        const size_t at = line.find("line ");
        if (line.find("rror") != std::string::npos || (at != std::string::npos && line.find(':', at) != std::string::npos)) {
            line.erase(0, line.find_first_not_of(' '));
            return line.substr(0, 200);
        }
        if (line.find_first_not_of(" ^") != std::string::npos) last = line;
    }
    return last.empty() ? "no message" : last.substr(0, 200);
}

} // namespace

// Each terminal is set to noenhanced, so an underscore or caret in a title or column name is
// printed as written and does not start a subscript or superscript. SVG leaves the switch and
// shares the final return, which gives every path a value.
const char* gnuplot_terminal(PlotFormat f)
{
    switch (f) {
    case PlotFormat::Png:
        return "pngcairo size 1000,420 noenhanced font 'sans,11'";
    case PlotFormat::Pdf:
        return "pdfcairo size 10in,4.2in noenhanced font 'sans,11'";
    case PlotFormat::Svg:
        break;
    }
    return "svg size 1000,420 noenhanced font 'sans,11' background rgb 'white'";
}

// A gnuplot string literal that gnuplot takes as it is: inside single quotes
// it expands neither backquotes nor macros nor backslashes, and a quote is
// written twice. Control characters (a newline would end the command)
// become spaces.
std::string gnuplot_quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "''";
        else if (std::iscntrl(static_cast<unsigned char>(c)))
            out += ' ';
        else
            out += c;
    }
    return out + "'";
}

// Works byte by byte and keeps the length: "i(v1)" becomes "i_v1_", and in the C locale a two-byte
// UTF-8 character becomes two underscores.
std::string csv_column(const std::string& input)
{
    std::string s = input;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return s;
}

void write_csv(std::ostream& out, const memsim::Trajectory& tr, const std::string& comment)
{
    std::string line;
    for (size_t c = 0; c < tr.width(); ++c) line += csv_column(tr.columns[c]) + ",";
    line += "event\n";
    if (!comment.empty()) line += "# " + comment + "\n";
    out << line;
    // Each row is made in one buffer and written at once: a number's
    // shortest text has at most 24 characters ("-2.2250738585072014e-308").
    constexpr size_t kField = 25;
    std::vector<char> row(tr.width() * kField + 2);
    // A row often holds a value more than once (a node voltage that is the
    // branch voltage, an output that is a state): its text is copied from
    // where the row has it already. The values written in the row are
    // found by their bits in a hash table of at least twice the row's
    // width, so a value costs the same however wide the row.
    struct Written {
        std::uint64_t bits = 0;
        size_t row = 0; // 1 + the row that wrote it; 0: free
        size_t at = 0;
        size_t length = 0;
    };
    int shift = 60; // 16 places
    while ((size_t{1} << (64 - shift)) < 2 * tr.width()) --shift;
    const size_t mask = (size_t{1} << (64 - shift)) - 1;
    std::vector<Written> written(mask + 1);
    for (size_t r = 0; r < tr.rows(); ++r) {
        char* p = row.data();
        for (size_t c = 0; c < tr.width(); ++c) {
            const double v = tr.at(r, c);
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            size_t h = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);
            while (written[h].row == r + 1 && written[h].bits != bits) h = (h + 1) & mask;
            Written& w = written[h];
            if (w.row == r + 1) {
                std::memcpy(p, row.data() + w.at, w.length);
                p += w.length;
            } else {
                char* start = p;
                p = std::to_chars(p, p + kField, v).ptr; // shortest text that reads back exactly
                w = {bits, r + 1, static_cast<size_t>(start - row.data()), static_cast<size_t>(p - start)};
            }
            *p++ = ',';
        }
        *p++ = static_cast<char>('0' + tr.kind[r]);
        *p++ = '\n';
        out.write(row.data(), p - row.data());
    }
}

PlotFormat plot_format(const std::string& file)
{
    if (file == "-") return PlotFormat::Svg;
    // Only the part after the last slash is searched for a dot, so "run.v2/plot" has no extension
    // and is refused. Without a slash, find_last_of gives npos, and adding 1 wraps it to 0, which
    // keeps the whole name.
    const std::string name = file.substr(file.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : memsim::lower_case(name.substr(dot));
    if (ext == ".svg") return PlotFormat::Svg;
    if (ext == ".png") return PlotFormat::Png;
    if (ext == ".pdf") return PlotFormat::Pdf;
    throw std::invalid_argument("--plot " + file + ": give a file ending in .svg, .png or .pdf (the extension picks the format)");
}

namespace {

// The rows as an inline data block $run: gnuplot reads no file named by the user.
std::string data_block(const memsim::Trajectory& tr)
{
    std::string s = "$run << EOD\n";
    for (size_t r = 0; r < tr.rows(); ++r) {
        for (size_t k = 0; k < tr.width(); ++k) {
            if (k) s += ',';
            put(s, tr.at(r, k));
        }
        s += '\n';
    }
    return s + "EOD\n";
}

// The name comes from the program and not from the user, hence logic_error. Excluding '/' keeps
// gnuplot's output inside the folder it runs in.
void check_output_name(const std::string& output)
{
    if (output.empty() || output.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos)
        throw std::logic_error("plot_script: the output name \"" + output + "\" is not a plain file name");
}

} // namespace

std::string series_plot_script(const memsim::Trajectory& tr, const PlotRequest& rq)
{
    check_output_name(rq.output);
    // The first column is the x axis, so the others each get one row of the layout: a width of 3
    // gives n = 2 and the plots 1:2 and 1:3.
    const size_t n = tr.width() - 1;
    std::ostringstream s;
    s << data_block(tr) << "set terminal " << gnuplot_terminal(rq.format) << "\n"
      << "set output " << gnuplot_quoted(rq.output) << "\n"
      << "set datafile separator ','\nset grid\nset format y '%g'\nset format x '%g'\n"
      << "set multiplot layout " << n << ",1 title " << gnuplot_quoted(rq.title) << "\n"
      << "set xlabel " << gnuplot_quoted("time [s]") << "\n";
    for (size_t c = 1; c <= n; ++c) s << "plot $run using 1:" << c + 1 << " with lines lw 1.5 lc rgb '#1f5fa0' title " << gnuplot_quoted(tr.columns[c]) << "\n";
    s << "unset multiplot\n";
    return s.str();
}

std::string plot_script(const memsim::TestCircuit& c, const memsim::Trajectory& tr, const PlotRequest& rq)
{
    check_output_name(rq.output);
    std::ostringstream s;
    s << data_block(tr) << "set terminal " << gnuplot_terminal(rq.format) << "\n"
      << "set output " << gnuplot_quoted(rq.output) << "\n"
      << "set datafile separator ','\n"
      << "set grid\nset key top left\nset format y '%g'\nset format x '%g'\n"
      << "set offsets 0, 0, graph 0.05, graph 0.05\n"
      << "set multiplot layout 1,2 title " << gnuplot_quoted(rq.title) << "\n";
    const int col_v = c.input("v") + 1, col_i = c.input("i") + 1; // gnuplot counts from 1
    const std::string data = "$run using ";
    s << "set xlabel " << gnuplot_quoted(label("v", rq.units)) << "\nset ylabel " << gnuplot_quoted(label("i", rq.units)) << "\n"
      << "plot " << data << col_v << ":" << col_i << " with lines lw 1.5 lc rgb '#1f5fa0' notitle\n";
    s << "set xlabel " << gnuplot_quoted(label("time", rq.units)) << "\n";
    // A state index k counts unknowns, while inputs() has one entry before them. State k is
    // therefore named by inputs()[k + 1] and, as gnuplot counts from 1, plotted from column k + 2:
    // k = 2 means inputs()[3] and column 4.
    const std::vector<size_t>& states = c.differential_unknowns();
    if (!states.empty()) {
        // When all states share one unit, it goes on the axis and the legend shows bare names.
        // With mixed units the axis says just "state" and each legend entry carries its own unit.
        // A missing unit counts as an empty one, so a state without a unit beside one in Wb makes
        // them mixed.
        std::string unit;
        bool same = true;
        for (size_t k : states) {
            auto it = rq.units.find(c.inputs()[k + 1]);
            const std::string u = it == rq.units.end() ? "" : it->second;
            if (k == states.front())
                unit = u;
            else
                same = same && u == unit;
        }
        s << "set ylabel " << gnuplot_quoted(same && !unit.empty() ? "state [" + unit + "]" : "state") << "\nplot ";
        for (size_t k : states) {
            const std::string& name = c.inputs()[k + 1];
            s << (k == states.front() ? "" : ", ") << data << "1:" << k + 2 << " with lines lw 1.5 title "
              << gnuplot_quoted(same ? name : label(name, rq.units));
        }
        s << "\n";
    } else {
        // Without states, v and the control inputs use the left axis and i the right one, as their
        // scales can differ widely. Control inputs are indices into inputs() itself, so their
        // column is k + 1, not k + 2.
        s << "set ylabel 'voltage [V]'\nset y2label " << gnuplot_quoted(label("i", rq.units)) << "\nset y2tics\nset ytics nomirror\n"
          << "plot " << data << "1:" << col_v << " with lines lw 1.5 title 'v'";
        for (int k : c.control_inputs()) s << ", " << data << "1:" << k + 1 << " with lines lw 1.5 title " << gnuplot_quoted(c.inputs()[k]);
        s << ", " << data << "1:" << col_i << " axes x1y2 with lines lw 1.5 title 'i'\n"
          << "unset y2tics\nunset y2label\nset ytics mirror\n";
    }
    // The bare "set output" makes gnuplot close the plot file.
    s << "unset multiplot\nset output\nundefine $run\n";
    return s.str();
}

void run_gnuplot(const std::string& script, const std::string& folder)
{
    struct stat st { };
    // Checked ahead of the spawn because a failed change of folder in the child would also come
    // back as ENOENT, which is reported below as gnuplot not being installed.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error("gnuplot: no folder " + folder);
    // gnuplot's messages go to an unnamed temporary file: a pipe could fill
    // while the script is still being written.
    std::FILE* log = std::tmpfile();
    if (!log) throw std::runtime_error("cannot create a temporary file for gnuplot's messages");
    struct Log {
        std::FILE* f;
        ~Log() { std::fclose(f); }
    } log_guard{log};
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of gnuplot. If gnuplot inherited it, its standard
    // input would never reach the end and it would not exit. The dup2 copies made below do not
    // carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot start gnuplot: no pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    // Standard output and error are duplicates of one descriptor and share its file offset, so
    // messages follow one another instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, fileno(log), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(log), 2);
    // Changes the folder in the child alone; memlab's own working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // memlab ignores it; gnuplot gets the usual behaviour
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    char name[] = "gnuplot";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so `spawned` is what gets
    // compared and printed.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        ::close(pipe_fds[1]);
        if (spawned == ENOENT) throw std::runtime_error("gnuplot is not installed or not on PATH (Debian package gnuplot-nox)");
        throw std::runtime_error(std::string("cannot start gnuplot: ") + std::strerror(spawned));
    }

    // Writing to a gnuplot that has given up must fail with EPIPE, not end memlab.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    // A write may take only part of the script, so `done` advances by what was accepted and the
    // rest is offered again.
    for (size_t done = 0; done < script.size();) {
        const ssize_t n = ::write(pipe_fds[1], script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break; // gnuplot stopped reading; its status and messages say why
        done += static_cast<size_t>(n);
    }
    ::close(pipe_fds[1]);
    // The write end is closed by now, which is how gnuplot learns that the script is over. Waiting
    // before that close would leave both processes waiting for each other.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &previous, nullptr);

    std::string text;
    // gnuplot moved the shared file offset while writing, so reading has to go back to the start.
    // Having waited for its exit, the log is complete.
    std::rewind(log);
    char buf[4096];
    // Stops once 1 MiB is held, so a flood of messages cannot fill memory; the complaint sought is
    // usually near the start.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, log)) > 0 && text.size() < (1u << 20);) text.append(buf, n);
    // The signal case comes first because an exit status exists only for a process that exited by
    // itself.
    if (WIFSIGNALED(status))
        throw std::runtime_error("gnuplot was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                 strsignal(WTERMSIG(status)) + ")");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("gnuplot failed: " + first_complaint(text));
}

} // namespace memlab
