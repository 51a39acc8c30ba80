// Events the integrator steps on from, and events it restarts at: a state
// driven through a flag that follows the sign of an algebraic sine, with
// laws whose rate at the crossings is unchanged, continuous with a kink, or
// jumping. Each against its closed form, each crossing located, and the
// cost of the crossings in steps.
#include <cmath>

#include "sim_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

enum class Law {
    Same,  // x' = cos t under either flag: the flag changes nothing
    Kink,  // x' = m ? s : -s = |sin wt|: the rate is 0 on both sides, its slope flips
    Jump,  // x' = m ? 1 : -1: the rate jumps by 2
    Silent // as Same, without the signal: no events at all
};

// Unknowns x (state) and s = sin(w t) (algebraic); one signal, s, and one
// flag m, set where s > 0 and cleared where s < 0 (held at s = 0).
class Switched final : public memsim::DaeSystem {
public:
    Switched(Law law, double w) : law_(law), w_(w)
    {
        pattern_.n = 2;
        pattern_.col_start = {0, 1, 3};
        pattern_.row_index = {0, 0, 1};
    }
    size_t size() const override { return 2; }
    const std::vector<std::string>& unknown_names() const override { return names_; }
    const std::vector<size_t>& differential_unknowns() const override { return diff_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return alg_; }
    const std::vector<size_t>& algebraic_rows() const override { return alg_; }
    void residual(double t, const double* y, const double* yp, const int32_t* m, double* r) const override
    {
        r[0] = yp[0] - rate(t, y[1], m[0]);
        r[1] = y[1] - std::sin(w_ * t);
    }
    const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double, const double*, double cj, const int32_t* m, double* v) const override
    {
        v[0] = cj;                                            // (0, x)
        v[1] = law_ == Law::Kink ? (m[0] ? -1.0 : 1.0) : 0.0; // (0, s)
        v[2] = 1.0;                                           // (1, s)
    }
    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override
    {
        y[0] = 0.0;
        if (from) from->push_back("");
    }
    void derivatives(double t, const double* y, const int32_t* m, double* yp) const override { yp[0] = rate(t, y[1], m[0]); }
    size_t n_zc() const override { return law_ == Law::Silent ? 0 : 1; }
    void zero_crossings(double, const double* y, const int32_t*, double* g) const override { g[0] = y[1]; }
    size_t n_modes() const override { return 1; }
    void modes(double, const double* y, const int32_t* held, int32_t* out) const override
    {
        out[0] = y[1] > 0.0 ? 1 : y[1] < 0.0 ? 0
                                             : held[0];
    }
    double time_scale() const override { return 2.0 * kPi / w_; }

    // The closed form of x.
    double exact(double t) const
    {
        const double half = kPi / w_; // the sine's half period
        const double k = std::floor(t / half), tau = t - k * half;
        switch (law_) {
        case Law::Same:
        case Law::Silent:
            return std::sin(t);
        case Law::Kink: // each whole half period adds 2 / w
            return (2.0 * k + 1.0 - std::cos(w_ * tau)) / w_;
        case Law::Jump: // a triangle: up in even half periods, down in odd ones
            return std::fmod(k, 2.0) == 0.0 ? tau : half - tau;
        }
        return NAN;
    }

private:
    double rate(double t, double s, int32_t m) const
    {
        switch (law_) {
        case Law::Same:
        case Law::Silent:
            return std::cos(t);
        case Law::Kink:
            return m ? s : -s;
        case Law::Jump:
            return m ? 1.0 : -1.0;
        }
        return NAN;
    }
    Law law_;
    double w_;
    memsim::SparsityPattern pattern_;
    std::vector<std::string> names_{"x", "s"};
    std::vector<size_t> diff_{0}, alg_{1};
};

// 20 periods of 10 Hz (the last crossing is t_end itself) at rtol 1e-8.
memsim::SolverOptions options()
{
    memsim::SolverOptions o;
    o.t_end = 2.0;
    o.rtol = 1e-8;
    o.atol = 1e-10;
    o.points = 400;
    return o;
}

constexpr double kW = 2.0 * kPi * 10.0;

TEST(EventRestart, EveryLawFollowsItsClosedFormWithEachCrossingLocated)
{
    const struct {
        Law law;
        const char* name;
        // On x, absolute. The kink's x grows to 80 / w = 1.27, and each
        // step may add rtol |x|; stepping on past a kink without a restart
        // would add w h^2 (6e-5 at the step of 1.3 ms in force there) at
        // each of the 39 kinks, and past a jump 2 h.
        double tolerance;
    } cases[] = {
        {Law::Same, "same", 1e-8},
        {Law::Kink, "kink", 2e-5},
        {Law::Jump, "jump", 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Switched system(c.law, kW);
        const memsim::Trajectory tr = memsim::simulate(system, options());
        double worst = 0.0;
        for (size_t r = 0; r < tr.rows(); ++r) worst = std::max(worst, std::fabs(tr.at(r, 1) - system.exact(tr.at(r, 0))));
        EXPECT_LT(worst, c.tolerance);
        // Crossings at k pi / w for k = 1 .. 39 (the one at t_end ends the run).
        ASSERT_GE(tr.events.size(), 39u);
        for (size_t k = 0; k < 39; ++k) EXPECT_NEAR((k + 1) * kPi / kW, tr.events[k].t, 1e-9) << "event " << k;
    }
}

// A crossing whose flags change nothing of the law is stepped on from: the
// run takes the steps of the same system without the signal. One where the
// rate jumps is always restarted at (stepping on would leave an error of
// the jump times the overshoot of the step, far beyond the tolerance), and
// the restart resumes at the step in force: x is linear on either side, so
// the largest step (a 25th of the period, 500 steps to t_end) serves at
// first order too, and each crossing adds at most the step it splits and
// one more. Restarting from the solver's own first guess there (below a
// nanosecond) costs about twenty doublings per crossing.
TEST(EventRestart, CrossingThatChangesNothingCostsNoStep)
{
    const memsim::Trajectory silent = memsim::simulate(Switched(Law::Silent, kW), options());
    const memsim::Trajectory same = memsim::simulate(Switched(Law::Same, kW), options());
    EXPECT_EQ(0, silent.stats.events);
    EXPECT_GE(same.stats.events, 39);
    EXPECT_EQ(same.stats.events, same.stats.resumed);
    EXPECT_LE(same.stats.steps, silent.stats.steps + 2);

    const memsim::Trajectory jump = memsim::simulate(Switched(Law::Jump, kW), options());
    EXPECT_EQ(0, jump.stats.resumed);
    EXPECT_GE(jump.stats.events, 39);
    EXPECT_LE(jump.stats.steps, 500 + 2 * jump.stats.events);
}

} // namespace
