/*
 * Runs ngspice on a preset's device and returns the waveforms it computes, for comparison with
 * another solution. run_ngspice leads the path: deck writes the preset as a netlist around the
 * deliverable's .cir file, ngspice runs it in batch mode, and read_data parses the table that the
 * deck's wrdata line requests. deck and read_data must therefore agree on the vectors and their
 * order. Apart from that path, run_process starts a program without a shell and measures it, which
 * ngspice_available uses as a probe.
 */
#include "ngspice_peer.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "waveform.h"

extern char** environ;

namespace peer {

std::string netlist_dir() { return ML_NGSPICE_DIR; }

// Returns the exit code, or -1 both when the program cannot be started and when a signal ended it.
// The output pointers may be null and stay untouched if the start fails.
int run_process(const std::vector<std::string>& argv, double* seconds, long* max_kb)
{
    std::vector<char*> args;
    // The pointers borrow argv's strings, so argv must outlive the spawn; it must also be
    // non-empty, as args[0] names the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage { };
    // A signal can interrupt wait4, so it is repeated until the child is reaped.
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (max_kb) *max_kb = usage.ru_maxrss; // this process alone
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ngspice_available()
{
    // The static runs the probe once per process; later calls reuse its answer.
    static const bool available = run_process({"ngspice", "-v"}) == 0;
    return available;
}

std::string deck(const std::string& deliverable, const memsim::Preset& preset, const SpiceSettings& st,
                 const std::string& data_file)
{
    const memsim::Waveform drive = memsim::Waveform::parse(preset.drive);
    if (drive.kind() != memsim::Waveform::Kind::Sine)
        throw std::runtime_error("the ngspice peer takes a sine drive, not \"" + preset.drive + "\"");
    std::ostringstream d;
    // 17 significant digits carry a double through text unchanged; the default 6 would alter the
    // parameters.
    d.precision(17);
    d << "* " << deliverable << ", preset " << preset.name << "\n";
    for (const memsim::ParameterValue& p : preset.parameters) d << ".param p_" << p.name << " = " << p.value << "\n";
    d << ".options reltol=" << st.reltol << " vntol=" << st.vntol << " abstol=" << st.abstol << "\n";
    std::ostringstream src;
    src.precision(17);
    // The literal 0 is SIN's damping factor, giving an undamped sine.
    src << "SIN(" << drive.offset() << " " << drive.amp() << " " << drive.freq() << " " << drive.delay() << " 0 "
        << drive.phase() << ")";
    const std::string source = src.str();
    // Both branches name the source Vsrc, which the I(Vsrc) output relies on.
    if (preset.series_resistance > 0)
        d << "Vsrc src 0 " << source << "\nRser src p " << preset.series_resistance << "\n";
    else
        d << "Vsrc p 0 " << source << "\n";
    // Without a tstep, t_end = 2 gives a step of 0.005; uic skips the operating point and starts
    // from the initial conditions.
    d << ".include " << netlist_dir() << "/" << deliverable << ".cir\n"
      << ".tran " << (st.tstep > 0 ? st.tstep : preset.t_end / 400) << " " << preset.t_end << " uic\n"
      << ".control\nrun\nwrdata " << data_file << " V(s) I(Vsrc)\nquit\n.endc\n.end\n";
    return d.str();
}

Waveforms read_data(const std::string& data_file)
{
    std::ifstream in(data_file);
    if (!in) throw std::runtime_error("ngspice wrote no data file " + data_file);
    Waveforms w;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double t, s, t2, i;
        // wrdata repeats the time before each vector, hence t2, which is dropped.
        if (!(f >> t >> s >> t2 >> i)) continue;
        w.t.push_back(t);
        w.s.push_back(s);
        w.i.push_back(-i); // I(Vsrc) flows into the source's + terminal: minus the device current
    }
    if (w.t.empty()) throw std::runtime_error("ngspice wrote no data rows to " + data_file);
    return w;
}

// With vectors = 2, the line "0 1 0 5" becomes {0, 1, 5}. A file that cannot be opened gives an
// empty result, where read_data throws.
std::vector<std::vector<double>> read_wrdata(const std::string& data_file, size_t vectors)
{
    std::ifstream in(data_file);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<double> row;
        double t = 0, v = 0;
        for (size_t k = 0; k < vectors && (f >> t >> v); ++k) {
            if (k == 0) row.push_back(t);
            row.push_back(v);
        }
        if (row.size() == vectors + 1) rows.push_back(row);
    }
    return rows;
}

Waveforms run_ngspice(const std::string& deliverable, const memsim::Preset& preset, const SpiceSettings& settings,
                      const std::string& dir)
{
    // ngspice's control language reads "//" as the start of a comment.
    const std::string base = (std::filesystem::path(dir) / deliverable).lexically_normal().string();
    const std::string deck_file = base + ".cir", data_file = base + ".dat", log_file = base + ".log";
    std::ofstream(deck_file) << deck(deliverable, preset, settings, data_file);
    // Without this, data from an earlier run could pass for this run's result.
    std::remove(data_file.c_str());
    const int status = std::system(("ngspice -b " + deck_file + " > " + log_file + " 2>&1").c_str());
    std::ifstream log(log_file);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (status != 0) throw std::runtime_error("ngspice failed on " + deck_file + ":\n" + text);
    return read_data(data_file);
}

} // namespace peer
