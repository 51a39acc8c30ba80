// The sweep engine: grid values and index layout, the distributions of the
// random samples, swept values reaching the circuit (checked against the
// resistor's exact current), the same table whatever the number of jobs or
// the split of the index range, and failed runs kept as rows.
#include <cmath>
#include <numeric>

#include "metrics.h"
#include "numbers.h"
#include "sim_support.h"
#include "sweep.h"

namespace {

using memsim::Distribution;
using memsim::GridAxis;
using memsim::SweepPlan;

// The cases cover the k suffix, blanks around the separators, a falling range, log spacing (also
// between two negative ends) and a count of 1, which yields FROM alone.
TEST(SweepGrid, ValuesFromTheText)
{
    const struct {
        const char* text;
        std::vector<double> values;
        bool log;
    } cases[] = {
        {"R=0:1:5", {0.0, 0.25, 0.5, 0.75, 1.0}, false},
        {"R=1k:3k:3", {1000.0, 2000.0, 3000.0}, false},
        {"R = 2 : -2 : 3", {2.0, 0.0, -2.0}, false},
        {"R=1:100:3,log", {1.0, 10.0, 100.0}, true},
        {"R=-1:-1000:4,log", {-1.0, -10.0, -100.0, -1000.0}, true},
        {"R=7:9:1", {7.0}, false},
    };
    for (const auto& c : cases) {
        const GridAxis g = GridAxis::parse(c.text);
        EXPECT_EQ(g.key, "R") << c.text;
        EXPECT_EQ(g.log, c.log) << c.text;
        const std::vector<double> v = g.values();
        ASSERT_EQ(v.size(), c.values.size()) << c.text;
        // The tolerance is relative to the expected value, so it is zero where 0 is expected: the
        // 0 in the middle of 2 : -2 : 3 has to come out exactly.
        for (size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], c.values[k], 1e-12 * std::fabs(c.values[k])) << c.text << " #" << k;
        EXPECT_EQ(v.back(), c.values.back()) << c.text << ": the end value is exact";
    }
}

TEST(SweepText, BadGridOrSampleNamesTheOptionAndTheFault)
{
    // grid selects the parser under test, GridAxis or Distribution; message is a part of the error
    // text, not the whole of it.
    const struct {
        bool grid;
        const char* text;
        const char* message;
    } cases[] = {
        {true, "R=1:2", "expected NAME=FROM:TO:COUNT[,log]"},
        {true, "=1:2:3", "expected NAME=FROM:TO:COUNT[,log]"},
        {true, "R", "expected NAME=FROM:TO:COUNT[,log]"},
        {true, "R=1:2:3,lin", "expected NAME=FROM:TO:COUNT[,log]"},
        {true, "R=1:2:0", "--grid R count 0: give a whole number from 1 to 10000000"},
        {true, "R=1:2:2.5", "--grid R count 2.5: give a whole number"},
        {true, "R=1:2:x", "--grid R count: \"x\" is not a number"},
        {true, "R=x:2:3", "--grid R: \"x\" is not a number"},
        {true, "R=0:10:3,log", "a log grid needs FROM and TO of the same sign"},
        {true, "R=-1:10:3,log", "a log grid needs FROM and TO of the same sign"},
        {false, "R=normal(1)", "normal takes two numbers"},
        {false, "R=gamma(1,2)", "unknown distribution \"gamma\""},
        {false, "R=normal 1,2", "expected NAME=normal(MU,SIGMA)"},
        {false, "R=normal(1,-2)", "the spread -2 is negative"},
        {false, "R=lognormal(0,0.1)", "the median 0 must be above 0"},
        {false, "R=uniform(3,2)", "uniform(A,B) needs A <= B"},
        {false, "R=uniform(a,2)", "--sample R: \"a\" is not a number"},
    };
    for (const auto& c : cases) {
        try {
            if (c.grid)
                GridAxis::parse(c.text);
            else
                Distribution::parse(c.text);
            // Reached only when parse() returned. An exception of a type other than
            // std::invalid_argument is not caught here and fails the test as well.
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

// Moments of many draws against the distributions' closed forms, within
// five standard errors.
TEST(SweepSample, DrawsFollowTheirDistributions)
{
    // With 40000 draws the standard error of a mean is sd / 200, so normal(5,2) must give a mean
    // within 5 * 2 / 200 = 0.05 of 5.
    const size_t n = 40000;
    const struct {
        const char* text;
        bool log; // compare the moments of ln(value)
        double mean, sd;
    } cases[] = {
        {"x=normal(5,2)", false, 5.0, 2.0},
        {"x=lognormal(16k,0.1)", true, std::log(16000.0), 0.1},
        {"x=uniform(2,4)", false, 3.0, 2.0 / std::sqrt(12.0)},
        {"x=normal(1,0)", false, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        const Distribution d = Distribution::parse(c.text);
        double sum = 0, sum2 = 0;
        for (size_t k = 0; k < n; ++k) {
            // The run index k picks the draw and the seed stays at 7, so the moments are taken
            // across indices, as a sweep takes its samples, and repeat from one test run to the
            // next.
            const std::vector<double> u = memsim::sweep_uniforms(7, k, 2);
            const double v = d.value(u[0], u[1]);
            const double x = c.log ? std::log(v) : v;
            sum += x;
            sum2 += x * x;
        }
        // Rounding can leave the difference slightly below zero when the spread is tiny, and the
        // square root would then be NaN; max() prevents that.
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
        EXPECT_NEAR(mean, c.mean, 5 * c.sd / std::sqrt(double(n)) + 1e-12 * std::fabs(c.mean)) << c.text;
        // sd / sqrt(2 n) is the standard error of a normal sample's standard deviation; a uniform
        // one's is smaller, so the bound holds there too. The added 1e-9 leaves normal(1,0), whose
        // spread is zero, room for rounding.
        EXPECT_NEAR(sd, c.sd, 5 * c.sd / std::sqrt(2.0 * n) + 1e-9) << c.text;
    }
}

TEST(SweepSample, UniformsAreInTheOpenIntervalAndDifferBySeedAndIndex)
{
    // lo and hi start at the opposite ends of the interval, so the first draw replaces both.
    double lo = 1, hi = 0, corr = 0;
    for (size_t k = 0; k < 10000; ++k) {
        const std::vector<double> a = memsim::sweep_uniforms(3, k, 2), b = memsim::sweep_uniforms(3, k + 1, 2);
        lo = std::min({lo, a[0], a[1]});
        hi = std::max({hi, a[0], a[1]});
        corr += (a[0] - 0.5) * (b[0] - 0.5);
    }
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    // Neighbouring indices are uncorrelated: E[(u-1/2)(u'-1/2)] = 0, sd 1/12/sqrt(n).
    EXPECT_LT(std::fabs(corr / 10000), 5 * (1.0 / 12) / std::sqrt(10000.0));
    EXPECT_NE(memsim::sweep_uniforms(3, 5, 1)[0], memsim::sweep_uniforms(4, 5, 1)[0]);
    // The same seed, index and count must give the same numbers again; a sweep's table could not
    // be reproduced otherwise.
    EXPECT_EQ(memsim::sweep_uniforms(3, 5, 4)[2], memsim::sweep_uniforms(3, 5, 4)[2]);
}

TEST(SweepSpecLayout, FirstGridAxisSlowestThenRuns)
{
    SweepPlan plan;
    plan.grid = {GridAxis::parse("a=1:3:3"), GridAxis::parse("b=10:20:2")};
    plan.runs = 2;
    // 3 values of a times 2 of b times 2 runs. Index k has a from k / 4, b from (k / 2) % 2 and
    // the replicate from k % 2: k = 6 gives a = 2, b = 20.
    ASSERT_EQ(plan.size(), 12u);
    EXPECT_EQ(plan.keys(), (std::vector<std::string>{"a", "b"}));
    const double expected[12][2] = {{1, 10}, {1, 10}, {1, 20}, {1, 20}, {2, 10}, {2, 10}, {2, 20}, {2, 20}, {3, 10}, {3, 10}, {3, 20}, {3, 20}};
    for (size_t k = 0; k < 12; ++k) {
        const std::vector<double> p = plan.point(k);
        EXPECT_EQ(p[0], expected[k][0]) << k;
        EXPECT_EQ(p[1], expected[k][1]) << k;
    }
    // A sample follows the grid keys; replicates of a grid point draw differently.
    plan.samples = {Distribution::parse("c=uniform(0,1)")};
    EXPECT_EQ(plan.point(4).size(), 3u);
    // Indices 4 and 5 are the two replicates of a = 2, b = 10, so only the sampled third value can
    // tell them apart.
    EXPECT_NE(plan.point(4)[2], plan.point(5)[2]);
}

// negresistor (v = R i) behind the series resistor: i = drive / (R + Rs),
// so the peak current of a sine of amplitude A is A / (R + Rs).
TEST(SweepRun, SweptValuesReachTheCircuit)
{
    SIM_REQUIRE(plugin, "negresistor");
    SweepPlan plan; // default preset: R = -1000, sine of 1 Hz over one period
    // R + Rs stays positive over the whole grid, from 2000 - 1000 = 1000 up to 4000 - 500 = 3500,
    // so the expected peak is finite and positive. The first run, with amplitude 1, expects 1 /
    // 1000 = 1 mA.
    plan.grid = {GridAxis::parse("drive.amp=1:3:3"), GridAxis::parse("series_resistance=2k:4k:2"),
                 GridAxis::parse("R=-1000:-500:2")};
    const memsim::SweepTable t = memsim::run_sweep(plugin, plan, {});
    ASSERT_EQ(t.rows.size(), 12u);
    EXPECT_EQ(t.keys, (std::vector<std::string>{"drive.amp", "series_resistance", "R"}));
    // The resistor has no state variable, so the table names none.
    EXPECT_TRUE(t.states.empty());
    for (const memsim::SweepRow& r : t.rows) {
        ASSERT_TRUE(r.ok) << r.index << ": " << r.message;
        const double amp = r.values[0], rs = r.values[1], R = r.values[2];
        // The summary's peak is the largest over the solver's accepted steps,
        // at most 1/50 of a period apart: within (2 pi / 50)^2 / 2 = 0.8 % of
        // the crest (the combinations' currents differ by 14 % and more, but
        // for equal ones, so a key not applied shows).
        EXPECT_NEAR(r.summary.peak_current, amp / (R + rs), 1e-2 * amp / (R + rs)) << "run " << r.index;
        // Accepted steps can miss the crest but not exceed it, so the upper side is held far
        // tighter, leaving room only for the solver's error.
        EXPECT_LE(r.summary.peak_current, amp / (R + rs) * (1 + 1e-6)) << "run " << r.index;
        // With v = R i the curve is a line through the origin and encloses no area; amp^2 / (R +
        // Rs) sets the scale for what counts as zero.
        EXPECT_NEAR(r.summary.loop_area, 0.0, 1e-6 * amp * amp / (R + rs)) << "run " << r.index;
        // A row's index is also its position in the table when the whole range is run.
        EXPECT_EQ(r.index, &r - t.rows.data());
    }
}

// Joglekar with a failing point (a negative series resistance) among
// random R_on and R_off: every run's row, the failed one with its message,
// the same with 1 and 4 jobs and when the range is run in two pieces.
TEST(SweepRun, SameTableWhateverTheJobsAndAFailedRunIsARow)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    SweepPlan plan;
    plan.base.t_end = 0.5;
    // The axis gives -100, 0 and 100. With 4 runs each, indices 0 to 3 have the negative
    // resistance and fail, which is where the 4 failures expected below come from.
    plan.grid = {GridAxis::parse("series_resistance=-100:100:3")};
    plan.samples = {Distribution::parse("R_on=lognormal(100,0.1)"), Distribution::parse("R_off=lognormal(16k,0.1)")};
    plan.runs = 4;
    plan.seed = 42;
    memsim::SweepOptions one;
    one.jobs = 1;
    size_t calls = 0;
    one.progress = [&](const memsim::SweepProgress& p) {
        ++calls;
        EXPECT_EQ(p.total, 12u);
        // Progress is reported once per finished run, with done counting up from 1 to total.
        EXPECT_EQ(p.done, calls);
    };
    const memsim::SweepTable a = memsim::run_sweep(plugin, plan, one);
    EXPECT_EQ(calls, 12u);
    memsim::SweepOptions four;
    four.jobs = 4;
    const memsim::SweepTable b = memsim::run_sweep(plugin, plan, four);
    // The pieces are [0, 5) and [5, 12). The cut falls inside the second grid point, whose runs
    // are 4 to 7, so its replicates agree with the unsplit table only if draws depend on the index
    // in the whole plan and not on the position in the piece.
    memsim::SweepOptions first = four, second = four;
    first.end = 5;
    second.begin = 5;
    memsim::SweepTable c = memsim::run_sweep(plugin, plan, first);
    const memsim::SweepTable c2 = memsim::run_sweep(plugin, plan, second);
    c.rows.insert(c.rows.end(), c2.rows.begin(), c2.rows.end());

    ASSERT_EQ(a.rows.size(), 12u);
    EXPECT_EQ(a.failed(), 4u);
    EXPECT_EQ(a.states, std::vector<std::string>{"w"});
    for (const memsim::SweepTable* t : std::vector<const memsim::SweepTable*>{&b, &c}) {
        ASSERT_EQ(t->rows.size(), a.rows.size());
        for (size_t k = 0; k < a.rows.size(); ++k) {
            // Rows of the second piece must carry their index in the whole plan, not one counted
            // from the start of the piece.
            EXPECT_EQ(t->rows[k].index, k);
            EXPECT_EQ(t->rows[k].values, a.rows[k].values) << k;
            EXPECT_EQ(t->rows[k].message, a.rows[k].message) << k;
            // Figures are compared exactly, not within a tolerance. NaN is unequal to itself, so
            // the figures of failed runs need the separate isnan test to count as equal.
            const std::vector<double> fa = a.figures(a.rows[k]), ft = t->figures(t->rows[k]);
            for (size_t f = 0; f < fa.size(); ++f)
                EXPECT_TRUE(fa[f] == ft[f] || (std::isnan(fa[f]) && std::isnan(ft[f]))) << "run " << k << " " << a.figure_names()[f];
        }
    }
    for (const memsim::SweepRow& r : a.rows) {
        if (r.values[0] < 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.message.find("series_resistance -100: must be a finite value of at least 0"), std::string::npos) << r.message;
            // A failed run's figures are NaN, so they cannot be mistaken for a measured zero.
            EXPECT_TRUE(std::isnan(a.figures(r)[0]));
        } else {
            ASSERT_TRUE(r.ok) << r.index << ": " << r.message;
            EXPECT_GT(r.summary.peak_current, 0.0);
            EXPECT_GT(r.summary.loop_area, 0.0);
        }
    }
    // The replicates of a grid point draw their own R_on and R_off.
    EXPECT_NE(a.rows[4].values[1], a.rows[5].values[1]);
    // Rows 4 and 5 are both at series resistance 0; values[1] is R_on and values[2] is R_off,
    // since samples follow the grid key.
    EXPECT_NE(a.rows[4].values[2], a.rows[5].values[2]);
}

// A run of the sweep equals the same run made directly.
TEST(SweepRun, ARowIsTheDirectRunsSummary)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    SweepPlan plan;
    plan.samples = {Distribution::parse("R_off=uniform(8k,16k)")};
    plan.grid = {GridAxis::parse("drive.freq=1:2:2")};
    const memsim::SweepTable t = memsim::run_sweep(plugin, plan, {});
    // The second frequency, 2 Hz. Grid keys come before samples whatever order the plan was filled
    // in, so values[0] is the frequency and values[1] the drawn R_off.
    const memsim::SweepRow& row = t.rows[1];
    ASSERT_TRUE(row.ok) << row.message;
    memsim::RunRequest rq;
    rq.params = {{"R_off", row.values[1]}};
    // exact_text() has to carry the frequency through the drive's text unchanged: a rounded digit
    // would alter the run and break the exact comparisons below.
    rq.drive = "sine:amp=1,freq=" + memsim::exact_text(row.values[0]);
    const memsim::PreparedRun run = memsim::prepare_run(plugin, rq);
    const memsim::Trajectory tr = memsim::simulate(*run.circuit, run.options);
    const memsim::Summary s = memsim::summarize(*run.circuit, tr);
    EXPECT_EQ(row.values[0], 2.0);
    EXPECT_EQ(row.summary.peak_current, s.peak_current);
    EXPECT_EQ(row.summary.loop_area, s.loop_area);
    EXPECT_EQ(row.summary.states[0].max, s.states[0].max);
    // An equal number of steps shows that the solver took the same course, not just that it
    // reached the same figures.
    EXPECT_EQ(row.steps, tr.stats.steps);
}

// Each grid text here parses; it is run_sweep() that has to reject the key, by throwing rather
// than by returning a table of failed rows. In the last case nothing follows "drive.", and the key
// is then reported as an unknown parameter, not as a drive setting.
TEST(SweepRun, BadKeysAreSetupErrors)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    const struct {
        std::vector<const char*> grid;
        const char* message;
    } cases[] = {
        {{"Q=1:2:2"}, "\"Q\" is not a parameter of HPmemristor_Joglekar (its parameters: "},
        {{"R_on=1:2:2", "R_on=3:4:2"}, "\"R_on\" is swept twice"},
        {{"drive.foo=1:2:2"}, "drive.foo: "},
        {{"drive.=1:2:2"}, "\"drive.\" is not a parameter"},
    };
    for (const auto& c : cases) {
        SweepPlan plan;
        for (const char* g : c.grid) plan.grid.push_back(GridAxis::parse(g));
        try {
            memsim::run_sweep(plugin, plan, {});
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    SweepPlan plan;
    // A plan with zero runs per point is refused with SweepError instead of giving an empty table.
    plan.runs = 0;
    EXPECT_THROW(memsim::run_sweep(plugin, plan, {}), memsim::SweepError);
}

} // namespace
