// Plug-in devices in netlists: every default preset as a deck gives what
// memlab simulate gives; two switches in one circuit switch at their own
// exact instants; sign changes of several devices within one solver step
// are each located; device cards the circuit cannot use name deck and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preset.h"
#include "run_deck.h"
#include "sim_support.h"
#include "waveform.h"

namespace {

std::string num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

std::string spice_sine(const std::string& text)
{
    const memsim::Waveform w = memsim::Waveform::parse(text);
    if (w.kind() != memsim::Waveform::Kind::Sine) throw std::runtime_error("not a sine: " + text);
    return "SIN(" + num(w.offset()) + " " + num(w.amp()) + " " + num(w.freq()) + " " + num(w.delay()) + " 0 " + num(w.phase()) + ")";
}

// The test circuit of a preset written as a netlist: the sine source, the
// series resistor, the control sources, the device between p and ground.
std::string preset_deck(const std::string& deliverable, const memsim::Preset& preset, const memhost::Registration& reg)
{
    std::ostringstream d;
    d << deliverable << " preset " << preset.name << "\n.model dev " << deliverable;
    for (const memsim::ParameterValue& p : preset.parameters) d << "\n+ " << p.name << "=" << num(p.value);
    if (preset.series_resistance > 0)
        d << "\nVdrive src 0 " << spice_sine(preset.drive) << "\nRs src p " << num(preset.series_resistance) << "\n";
    else
        d << "\nVdrive p 0 " << spice_sine(preset.drive) << "\n";
    std::string pins;
    for (int k : memsim::control_inputs_of(reg)) {
        const std::string& name = reg.inputs[static_cast<size_t>(k)];
        d << "Vc" << k << " c" << k << " 0 " << spice_sine(preset.controls.at(name)) << "\n";
        pins += "c" + std::to_string(k) + " ";
    }
    d << "N1 " << pins << "p 0 dev\n";
    if (preset.rtol || preset.atol)
        d << ".options" << (preset.rtol ? " reltol=" + num(*preset.rtol) : "") << (preset.atol ? " atol=" + num(*preset.atol) : "") << "\n";
    const int points = preset.points.value_or(400);
    d << ".tran " << num(preset.t_end / points) << " " << num(preset.t_end) << "\n.save";
    for (size_t k = 1; k < reg.inputs.size(); ++k) d << " @n1[" << reg.inputs[k] << "]";
    d << "\n.end\n";
    return d.str();
}

class PresetAsNetlist : public testing::TestWithParam<std::string> { };

// Largest difference of column `c` of `a` from column `rc` of `b` over the
// output times both have (both space them evenly; an event at an output
// time stands for it in memlab simulate), and how many were compared.
struct Difference {
    double worst = 0.0, at = 0.0;
    size_t compared = 0;
};
Difference output_difference(const memsim::Trajectory& a, size_t c, const memsim::Trajectory& b, size_t rc, double t_end)
{
    Difference d;
    size_t j = 0;
    for (size_t r = 0; r < a.rows(); ++r) {
        if (a.kind[r] != memsim::Trajectory::Output) continue;
        const double t = a.at(r, 0);
        while (j < b.rows() && (b.kind[j] != memsim::Trajectory::Output || b.at(j, 0) < t - 1e-9 * t_end)) ++j;
        if (j == b.rows() || std::fabs(b.at(j, 0) - t) > 1e-9 * t_end) continue;
        const double e = std::fabs(a.at(r, c) - b.at(j, rc));
        if (e > d.worst) d.worst = e, d.at = t;
        ++d.compared;
    }
    return d;
}

// The deck runs on the same integrator but solves a larger system (its own
// node and source unknowns, with their own absolute tolerances, enter the
// solver's error norm and its length), so the steps differ and the two
// agree within the tolerances, not bit for bit. "Within the tolerance" is
// held two ways, with both also run at a thousandth of the preset's
// tolerances. There the deck and memlab simulate agree within a tenth of
// memlab simulate's own error at the preset's tolerances (plus 1e-6 of each
// input's largest magnitude): they converge to one solution. At the
// preset's tolerances the deck is as close to the tight memlab simulate
// run as memlab simulate is (within twice its error, plus the same floor):
// the deck's difference is no more than the error the tolerance leaves
// either run.
TEST_P(PresetAsNetlist, EqualsMemlabSimulate)
{
    SIM_REQUIRE(plugin, GetParam());
    const memsim::Preset preset = memsim::find_preset(GetParam(), "");
    const memhost::Registration& reg = plugin->registration();
    const double rtol = preset.rtol.value_or(memsim::SolverOptions{}.rtol);
    const double atol = preset.atol.value_or(memsim::SolverOptions{}.atol);
    memsim::Preset tight_preset = preset;
    tight_preset.rtol = rtol * 1e-3;
    tight_preset.atol = atol * 1e-3;
    memsim::RunRequest tight_request;
    tight_request.rtol = tight_preset.rtol;
    tight_request.atol = tight_preset.atol;

    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    const auto deck_run = [&](const memsim::Preset& p) {
        const std::string text = preset_deck(GetParam(), p, reg);
        return memcircuit::run_netlist(memcircuit::parse_netlist(memcircuit::read_deck_text(text, GetParam() + ".cir")), options);
    };
    const auto simulate_run = [&](const memsim::RunRequest& request) {
        const memsim::PreparedRun prepared = memsim::prepare_run(plugin, request);
        return memsim::simulate(*prepared.circuit, prepared.options);
    };
    const memsim::Trajectory ref = simulate_run({});
    const memsim::Trajectory ref_tight = simulate_run(tight_request);
    const memcircuit::DeckRun run = deck_run(preset);
    const memcircuit::DeckRun run_tight = deck_run(tight_preset);
    const memsim::Trajectory& tr = run.trajectory;
    const std::vector<std::string>& inputs = reg.inputs;
    ASSERT_EQ(inputs.size(), tr.width());
    ASSERT_EQ(inputs.size(), run_tight.trajectory.width());
    for (size_t c = 1; c < inputs.size(); ++c) {
        const size_t rc = simtest::column(ref, inputs[c]);
        double peak = 0.0;
        for (size_t r = 0; r < ref_tight.rows(); ++r) peak = std::max(peak, std::fabs(ref_tight.at(r, rc)));
        const double floor = 1e-6 * peak + 1e-300;
        const Difference deck_error = output_difference(tr, c, ref_tight, rc, preset.t_end);
        const Difference simulate_error = output_difference(ref, rc, ref_tight, rc, preset.t_end);
        const Difference tight = output_difference(run_tight.trajectory, c, ref_tight, rc, preset.t_end);
        EXPECT_GE(tight.compared, 390u);
        EXPECT_LE(tight.worst, 0.1 * simulate_error.worst + floor)
            << inputs[c] << " at a thousandth of the tolerances (peak " << peak << ") at t = " << tight.at;
        EXPECT_GE(deck_error.compared, 390u);
        EXPECT_GE(simulate_error.compared, 390u);
        EXPECT_LE(deck_error.worst, 2 * simulate_error.worst + floor)
            << inputs[c] << ": the deck's error " << deck_error.worst << " at t = " << deck_error.at << " against memlab simulate's "
            << simulate_error.worst << " (peak " << peak << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetAsNetlist, testing::ValuesIn(simtest::preset_deliverables()),
                         [](const testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

// Two switches on one control sine, thresholds 0.5 and 0.8: each opens
// when sin(2 pi t) rises through its threshold and closes when it falls
// back, at asin(th)/(2 pi) and 1/2 - asin(th)/(2 pi) in each period. Each
// event is one switch's own signal, and only that switch's flag changes.
TEST(DevicesInNetlists, TwoSwitchesSwitchAtTheirOwnInstants)
{
    SIM_REQUIRE(plugin, "controlled_negswitch");
    const memcircuit::DeckRun run = memcircuit::run_netlist(memcircuit::parse_netlist(memcircuit::read_deck_text(
        "two switches\n"
        ".model sw controlled_negswitch R_closed=10 G_open=1u Threshold=0.5\n"
        "Vc c 0 SIN(0 1 1)\n"
        "Vd d 0 SIN(0 1 5)\n"
        "R1 d a 100\n"
        "R2 d b 100\n"
        "N1 c a 0 sw\n"
        "N2 c b 0 sw threshold=0.8\n"
        ".options reltol=1e-8\n"
        ".tran 5m 2\n"
        ".save @n1[i] @n2[i]\n",
        "switches.cir")));
    const double pi = std::acos(-1.0);
    struct Expected {
        double t;
        int device;
    };
    std::vector<Expected> expected;
    for (int device : {0, 1}) {
        const double first = std::asin(device == 0 ? 0.5 : 0.8) / (2 * pi);
        for (double t : {first, 0.5 - first, 1 + first, 1.5 - first}) expected.push_back({t, device});
    }
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) { return a.t < b.t; });
    std::vector<memsim::Event> changed;
    for (const memsim::Event& e : run.trajectory.events)
        if (!e.changes.empty()) changed.push_back(e);
    const size_t n_zc = plugin->registration().zero_crossings.size();
    const int flags = static_cast<int>(plugin->registration().n_modes);
    ASSERT_EQ(expected.size(), changed.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(expected[k].t, changed[k].t, 1e-7) << "event " << k;
        for (int s : changed[k].signals) EXPECT_EQ(expected[k].device, s / static_cast<int>(n_zc)) << "event " << k;
        // A deck run keeps only the flags an event switched: the crossing
        // device's own, none of the other's.
        EXPECT_TRUE(changed[k].before.empty() && changed[k].after.empty()) << "event " << k;
        for (const memsim::FlagChange& c : changed[k].changes) {
            EXPECT_EQ(expected[k].device, c.flag / flags) << "event " << k << ", flag " << c.flag;
            EXPECT_NE(c.before, c.after) << "event " << k << ", flag " << c.flag;
        }
    }
}

// Biolek devices each across a source of its own, sin(2 pi t) - c_d with
// c_d 0.3, 0.3004, ...: device d's voltage changes sign at asin(c_d)/(2 pi)
// and 1/2 - asin(c_d)/(2 pi) in each period, the instants of neighbouring
// devices some 7e-5 s apart, so that several fall within one solver step.
// Every crossing is located at its instant, as one event of its own device's
// signal, and the solver steps on from events inside a step rather than
// restarting at each.
TEST(DevicesInNetlists, SignChangesWithinOneStepAreEachLocated)
{
    SIM_REQUIRE(plugin, "HPmemristor_Biolek");
    constexpr int devices = 6;
    std::ostringstream deck;
    deck << "sign changes close together\n.model b HPmemristor_Biolek R_off=16k R_on=100 D=10n u_v=1e-14 pp=1 w0=5n\n";
    for (int d = 0; d < devices; ++d)
        deck << "V" << d << " a" << d << " 0 SIN(" << num(-(0.3 + 0.0004 * d)) << " 1 1)\nN" << d << " a" << d << " 0 b\n";
    deck << ".options reltol=1e-8\n.tran 5m 2\n.save @n0[i]\n";
    const memcircuit::DeckRun run =
        memcircuit::run_netlist(memcircuit::parse_netlist(memcircuit::read_deck_text(deck.str(), "close.cir")));
    const int n_zc = static_cast<int>(plugin->registration().zero_crossings.size());
    const double pi = std::acos(-1.0);
    for (int d = 0; d < devices; ++d) {
        const double first = std::asin(0.3 + 0.0004 * d) / (2 * pi);
        const std::vector<double> expected = {first, 0.5 - first, 1 + first, 1.5 - first};
        std::vector<double> found;
        for (const memsim::Event& e : run.trajectory.events)
            if (std::find(e.signals.begin(), e.signals.end(), d * n_zc) != e.signals.end()) found.push_back(e.t);
        ASSERT_EQ(expected.size(), found.size()) << "device " << d;
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(expected[k], found[k], 1e-7) << "device " << d << ", crossing " << k;
    }
    EXPECT_GE(run.trajectory.stats.resumed, devices) << "events " << run.trajectory.stats.events;
}

// Device cards that parse but that the circuit cannot use.
TEST(DevicesInNetlists, BadDeviceCardsNameDeckAndLine)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    const struct {
        const char* cards; // after the title; the model m is defined first
        int line;          // of the bad card
        const char* fragment;
    } cases[] = {
        {"N1 a 0 m bogus=1\n", 3, "n1 has no parameter \"bogus\""},
        {"N1 a b 0 m\n", 3, "has 2 pins (p.v, n.v) but 3 nodes"},
        {".model k nosuchdevice\n", 3, "no built plug-in named \"nosuchdevice\""},
        {".model k file=\"/nonexistent/x.so\"\n", 3, "/nonexistent/x.so"},
        {".model k HPmemristor_Joglekar r_of=1\n", 3, "has no parameter \"r_of\""},
        {"N1 a 0 m\n.save v(zz)\n", 4, "no node named \"zz\""},
        {"N1 a 0 m\n.save i(vq)\n", 4, "no voltage source or inductor named \"vq\""},
        {"N1 a 0 m\n.save @n1[q]\n", 4, "n1 has no input \"q\""},
        {"N1 a 0 m\n.save @n7[w]\n", 4, "no device instance named \"n7\""},
        {"N1 a 0 m\n.ic v(a)=1\n", 4, "node a has no capacitor"},
    };
    const std::string file = plugin->file();
    for (const auto& c : cases) {
        const std::string deck = std::string("title\n.model m HPmemristor_Joglekar\n") + c.cards + "V1 a 0 SIN(0 1 1)\n.tran 1m 10m\n";
        try {
            memcircuit::RunOptions options;
            options.resolve = [&](const std::string& name, const std::string& target) {
                if (name == "nosuchdevice") return memcircuit::built_plugins()(name, target);
                return file;
            };
            memcircuit::run_netlist(memcircuit::parse_netlist(memcircuit::read_deck_text(deck, "t.cir")), options);
            ADD_FAILURE() << "accepted: " << c.cards;
        } catch (const memcircuit::DeckError& e) {
            const std::string msg = e.what();
            EXPECT_EQ(0u, msg.rfind("t.cir:" + std::to_string(c.line) + ": ", 0)) << msg;
            EXPECT_NE(std::string::npos, msg.find(c.fragment)) << msg;
            EXPECT_EQ(std::string::npos, msg.find('\n')) << msg;
        }
    }
}

// memlab run prints the same message as one line on stderr and exits with 1.
TEST(DevicesInNetlists, MemlabRunGivesOneLineAndStatusOne)
{
    const std::string dir = simtest::temp_dir();
    const std::string deck = dir + "/bad_card.cir";
    std::ofstream(deck) << "title\nR1 a 0 1k\nR2 a 0 nonsense\n.tran 1m 10m\n";
    const simtest::MemlabResult r = simtest::run_memlab({"run", deck});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.rfind("memlab: " + deck + ":3: r2: \"nonsense\" is not a number", 0)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
}

// memlab evaluates a deck's {expressions} with the evaluator it loads from
// its module: values as the expressions give them, and a bad expression
// named with deck and line in one message.
TEST(DevicesInNetlists, MemlabRunEvaluatesExpressions)
{
    const std::string dir = simtest::temp_dir();
    const std::string deck = dir + "/expr_divider.cir", csv = dir + "/expr_divider.csv";
    std::ofstream(deck) << "divider\n.param r0=1k gain={2^3/4}\nV1 in 0 DC {gain}\nR1 in mid {r0}\nR2 mid 0 {3*r0}\n"
                           ".tran 0.5 1\n.save V(mid)\n";
    const simtest::MemlabResult r = simtest::run_memlab({"run", deck, "--out", csv});
    ASSERT_EQ(0, r.status) << r.err;
    std::istringstream in(simtest::slurp(csv));
    std::string line;
    std::getline(in, line); // header
    std::getline(in, line); // vectors
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        EXPECT_NEAR(1.5, std::stod(line.substr(line.find(',') + 1)), 1e-9) << line; // 2 V * 3k / 4k
    }
    EXPECT_EQ(3, rows);

    const std::string bad = dir + "/expr_bad.cir";
    std::ofstream(bad) << "bad\nV1 in 0 DC 1\nR1 in 0 {3*}\n.tran 0.5 1\n";
    const simtest::MemlabResult e = simtest::run_memlab({"run", bad});
    EXPECT_EQ(1, e.status);
    EXPECT_EQ(0u, e.err.rfind("memlab: " + bad + ":3: {3*}: ", 0)) << e.err;
    EXPECT_EQ(1, std::count(e.err.begin(), e.err.end(), '\n')) << e.err;

    // A memlab without its modules says which file it missed, at the first
    // value that needs the evaluator (a .param value is an expression too);
    // a deck without any runs as before.
    const std::string copy = simtest::memlab_without_modules();
    const simtest::MemlabResult m = simtest::run_memlab({"run", deck}, "", "", copy);
    EXPECT_EQ(1, m.status);
    EXPECT_EQ(0u, m.err.rfind("memlab: " + deck + ":2: {1k}: the expression evaluator: the module " + std::filesystem::path(copy).parent_path().string() + "/../lib/memlab/memlab_expr.so is missing", 0))
        << m.err;
    const std::string plain = dir + "/plain_divider.cir";
    std::ofstream(plain) << "divider\nV1 in 0 DC 2\nR1 in mid 1k\nR2 mid 0 3k\n.tran 0.5 1\n.save V(mid)\n";
    EXPECT_EQ(0, simtest::run_memlab({"run", plain}, "", "", copy).status);
}

// memlab run writes the saved vectors: the CSV rule's column names, the
// vectors as written on the comment line, exact divider values.
TEST(DevicesInNetlists, MemlabRunWritesTheSavedVectors)
{
    const std::string dir = simtest::temp_dir();
    const std::string deck = dir + "/divider.cir", csv = dir + "/divider.csv";
    std::ofstream(deck) << "divider\nV1 in 0 SIN(0 2 1)\nR1 in mid 1k\nR2 mid 0 3k\n.tran 0.25 1\n.save V(mid) i(V1)\n";
    const simtest::MemlabResult r = simtest::run_memlab({"run", deck, "--out", csv});
    ASSERT_EQ(0, r.status) << r.err;
    std::istringstream in(simtest::slurp(csv));
    std::string header, comment, line;
    std::getline(in, header);
    std::getline(in, comment);
    EXPECT_EQ("time,v_mid_,i_v1_,event", header);
    EXPECT_EQ("# vectors: time v(mid) i(v1)", comment);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream f(line);
        std::string cell;
        while (std::getline(f, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    ASSERT_EQ(5u, rows.size()); // t = 0, 0.25, 0.5, 0.75, 1
    EXPECT_NEAR(0.25, rows[1][0], 1e-15);
    EXPECT_NEAR(1.5, rows[1][1], 1e-9);      // 2 V * 3/4 at the sine's peak
    EXPECT_NEAR(-0.5e-3, rows[1][2], 1e-12); // into the source's + terminal
    EXPECT_NEAR(-1.5, rows[3][1], 1e-9);
}

} // namespace
