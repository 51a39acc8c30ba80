// The integrator against the DAE-system interface alone: a hand-written
// system with a sparse Jacobian pattern and a closed-form answer, and the
// checked-call verdicts that end a run on a plug-in writing its outputs wrongly.
#include <cmath>

#include "sim_support.h"

namespace {

// x' = -a x (differential), z = x^2 and u = z + b t (algebraic), written as
//     x' + a x = 0,   z - x^2 = 0,   u - z - b t = 0,
// so x = x0 exp(-a t), z = x0^2 exp(-2 a t), u = z + b t. The pattern leaves
// out the entries that are always zero, and the algebraic unknowns are
// listed in an order other than their rows' to catch a mixed-up block.
class Decay final : public memsim::DaeSystem {
public:
    Decay(double a, double b, double x0) : a_(a), b_(b), x0_(x0)
    {
        pattern_.n = 3;
        // Column x: rows 0 and 1; column z: rows 1 and 2; column u: row 2.
        pattern_.col_start = {0, 2, 4, 5};
        pattern_.row_index = {0, 1, 1, 2, 2};
    }
    size_t size() const override { return 3; }
    const std::vector<std::string>& unknown_names() const override { return names_; }
    const std::vector<size_t>& differential_unknowns() const override { return diff_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return alg_; }
    const std::vector<size_t>& algebraic_rows() const override { return alg_rows_; }
    void residual(double t, const double* y, const double* yp, const int32_t*, double* r) const override
    {
        r[0] = yp[0] + a_ * y[0];
        r[1] = y[1] - y[0] * y[0];
        r[2] = y[2] - y[1] - b_ * t;
    }
    const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double, const double* y, double cj, const int32_t*, double* v) const override
    {
        v[0] = cj + a_;     // (0, x)
        v[1] = -2.0 * y[0]; // (1, x)
        v[2] = 1.0;         // (1, z)
        v[3] = -1.0;        // (2, z)
        v[4] = 1.0;         // (2, u)
    }
    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override
    {
        y[0] = x0_;
        if (from) from->push_back("x0");
    }
    void derivatives(double, const double* y, const int32_t*, double* yp) const override { yp[0] = -a_ * y[0]; }

private:
    double a_, b_, x0_;
    memsim::SparsityPattern pattern_;
    std::vector<std::string> names_{"x", "z", "u"};
    std::vector<size_t> diff_{0}, alg_{2, 1}, alg_rows_{2, 1};
};

// Two seconds at rtol 1e-9, atol 1e-12, in `points` rows.
memsim::SolverOptions tight(int points)
{
    memsim::SolverOptions options;
    options.t_end = 2.0;
    options.rtol = 1e-9;
    options.atol = 1e-12;
    options.points = points;
    return options;
}

TEST(DaeSystem, SparseSystemFollowsItsClosedForm)
{
    const double a = 1.5, b = 0.25, x0 = 2.0;
    const Decay system(a, b, x0);
    const memsim::Trajectory tr = memsim::simulate(system, tight(50));
    ASSERT_EQ((std::vector<std::string>{"time", "x", "z", "u"}), tr.columns);
    ASSERT_EQ(51u, tr.rows());
    for (size_t r = 0; r < tr.rows(); ++r) {
        const double t = tr.at(r, 0), x = x0 * std::exp(-a * t), z = x * x;
        EXPECT_NEAR(x, tr.at(r, 1), 1e-7 * x) << "t = " << t;
        EXPECT_NEAR(z, tr.at(r, 2), 2e-7 * z) << "t = " << t;
        EXPECT_NEAR(z + b * t, tr.at(r, 3), 2e-7 * z + 1e-12) << "t = " << t;
    }
}

// m decaying states coupled through a chain of algebraic sums, in
// unknowns ordered x_0, z_0, u_0, x_1, ...:
//     x_j' + a_j x_j = 0,   z_j - x_j^2 = 0,   u_j - z_j - u_{j-1} - b t = 0
// (u_{-1} = 0), so x_j = x0_j exp(-a_j t), z_j = x_j^2 and
// u_j = (j + 1) b t + sum_{i <= j} z_i. Five links (15 unknowns) go through
// the dense solver, twenty (60) through the sparse one. With `hole` set,
// z_hole appears in no row (row z_hole is -x_hole^2 only, row u_hole
// leaves it out): the algebraic block is singular in that unknown.
class Chain final : public memsim::DaeSystem {
public:
    Chain(size_t links, double b, long hole = -1) : m_(links), b_(b), hole_(hole)
    {
        pattern_.n = 3 * m_;
        for (size_t j = 0; j < m_; ++j) {
            names_.insert(names_.end(), {"x" + std::to_string(j), "z" + std::to_string(j), "u" + std::to_string(j)});
            diff_.push_back(3 * j);
            alg_.insert(alg_.end(), {3 * j + 1, 3 * j + 2});
        }
        alg_rows_ = alg_;
        auto col = [&](std::vector<int64_t> rows) {
            pattern_.row_index.insert(pattern_.row_index.end(), rows.begin(), rows.end());
            pattern_.col_start.push_back(static_cast<int64_t>(pattern_.row_index.size()));
        };
        pattern_.col_start.push_back(0);
        for (size_t j = 0; j < m_; ++j) {
            const auto r = static_cast<int64_t>(3 * j);
            col({r, r + 1});                                                                                  // x_j: rows x_j, z_j
            col(static_cast<long>(j) == hole_ ? std::vector<int64_t>{} : std::vector<int64_t>{r + 1, r + 2}); // z_j
            col(j + 1 < m_ ? std::vector<int64_t>{r + 2, r + 5} : std::vector<int64_t>{r + 2});               // u_j
        }
    }
    double rate(size_t j) const { return 0.5 + 0.1 * static_cast<double>(j); }
    double start(size_t j) const { return 1.0 + 0.05 * static_cast<double>(j); }
    size_t size() const override { return 3 * m_; }
    const std::vector<std::string>& unknown_names() const override { return names_; }
    const std::vector<size_t>& differential_unknowns() const override { return diff_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return alg_; }
    const std::vector<size_t>& algebraic_rows() const override { return alg_rows_; }
    void residual(double t, const double* y, const double* yp, const int32_t*, double* r) const override
    {
        for (size_t j = 0; j < m_; ++j) {
            const size_t k = 3 * j;
            r[k] = yp[k] + rate(j) * y[k];
            const double z = static_cast<long>(j) == hole_ ? 0.0 : y[k + 1];
            r[k + 1] = z - y[k] * y[k];
            r[k + 2] = y[k + 2] - z - (j > 0 ? y[k - 1] : 0.0) - b_ * t;
        }
    }
    const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double, const double* y, double cj, const int32_t*, double* v) const override
    {
        size_t e = 0;
        for (size_t j = 0; j < m_; ++j) {
            const size_t k = 3 * j;
            v[e++] = cj + rate(j); // (x_j, x_j)
            v[e++] = -2.0 * y[k];  // (z_j, x_j)
            if (static_cast<long>(j) != hole_) {
                v[e++] = 1.0;  // (z_j, z_j)
                v[e++] = -1.0; // (u_j, z_j)
            }
            v[e++] = 1.0;                  // (u_j, u_j)
            if (j + 1 < m_) v[e++] = -1.0; // (u_{j+1}, u_j)
        }
    }
    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override
    {
        for (size_t j = 0; j < m_; ++j) {
            y[3 * j] = start(j);
            if (from) from->push_back("x0");
        }
    }
    void derivatives(double, const double* y, const int32_t*, double* yp) const override
    {
        for (size_t j = 0; j < m_; ++j) yp[3 * j] = -rate(j) * y[3 * j];
    }

private:
    size_t m_;
    double b_;
    long hole_;
    memsim::SparsityPattern pattern_;
    std::vector<std::string> names_;
    std::vector<size_t> diff_, alg_, alg_rows_;
};

TEST(DaeSystem, ChainFollowsItsClosedFormWithEitherSolver)
{
    for (size_t links : {5u, 20u}) {
        const double b = 0.25;
        const Chain system(links, b);
        const memsim::Trajectory tr = memsim::simulate(system, tight(40));
        ASSERT_EQ(41u, tr.rows());
        for (size_t r = 0; r < tr.rows(); ++r) {
            const double t = tr.at(r, 0);
            double sum = 0.0;
            for (size_t j = 0; j < links; ++j) {
                const double x = system.start(j) * std::exp(-system.rate(j) * t), z = x * x;
                sum += z;
                const double u = static_cast<double>(j + 1) * b * t + sum;
                EXPECT_NEAR(x, tr.at(r, 1 + 3 * j), 1e-7 * x) << links << " links, t = " << t << ", j = " << j;
                EXPECT_NEAR(z, tr.at(r, 2 + 3 * j), 2e-7 * z) << links << " links, t = " << t << ", j = " << j;
                EXPECT_NEAR(u, tr.at(r, 3 + 3 * j), 2e-7 * u) << links << " links, t = " << t << ", j = " << j;
            }
        }
    }
}

TEST(DaeSystem, SingularAlgebraicBlockNamesItsUnknown)
{
    for (size_t links : {5u, 20u}) {
        const Chain system(links, 0.25, 3);
        try {
            memsim::simulate(system, memsim::SolverOptions{});
            ADD_FAILURE() << links << " links: a singular system was run";
        } catch (const memsim::SimError& e) {
            EXPECT_NE(std::string(e.what()).find("no pivot for \"z3\""), std::string::npos) << links << " links: " << e.what();
        }
    }
}

// One state x' = -x and a signal that is -1 before t = rest, exactly 0 on
// [rest, 1] (a state resting on its bound) and 1e-24 after it (the
// resolution of a bound of 1e-8): the crossing is where the signal leaves
// zero, at t = 1, although the signal is far below any tolerance. A step
// that spans the whole rest has the solver's root search meet the zero and
// the tiny value in one bracket.
class RestThenLeave final : public memsim::DaeSystem {
public:
    explicit RestThenLeave(double rest) : rest_(rest) { }
    size_t size() const override { return 1; }
    const std::vector<std::string>& unknown_names() const override { return names_; }
    const std::vector<size_t>& differential_unknowns() const override { return diff_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return none_; }
    const std::vector<size_t>& algebraic_rows() const override { return none_; }
    void residual(double, const double* y, const double* yp, const int32_t*, double* r) const override { r[0] = yp[0] + y[0]; }
    const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double, const double*, double cj, const int32_t*, double* v) const override { v[0] = cj + 1.0; }
    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override
    {
        y[0] = 1.0;
        if (from) from->push_back("x0");
    }
    void derivatives(double, const double* y, const int32_t*, double* yp) const override { yp[0] = -y[0]; }
    size_t n_zc() const override { return 1; }
    void zero_crossings(double t, const double*, const int32_t*, double* g) const override
    {
        g[0] = t < rest_ ? -1.0 : t <= 1.0 ? 0.0
                                           : 1e-24;
    }

private:
    double rest_;
    std::vector<std::string> names_{"x"};
    std::vector<size_t> diff_{0}, none_;
    memsim::SparsityPattern pattern_ = memsim::SparsityPattern::full(1);
};

TEST(DaeSystem, SignalLeavingZeroByATinyAmountIsLocated)
{
    for (double rest : {0.5, 0.97, 0.98, 0.99, 0.995, 0.999}) {
        memsim::SolverOptions options = tight(40);
        options.rtol = 1e-6;
        options.max_step = 0.1;
        const memsim::Trajectory tr = memsim::simulate(RestThenLeave(rest), options);
        ASSERT_EQ(1u, tr.events.size()) << "rest from " << rest;
        EXPECT_NEAR(1.0, tr.events[0].t, 1e-9) << "rest from " << rest;
        EXPECT_EQ(std::vector<int>{0}, tr.events[0].signals) << "rest from " << rest;
        for (size_t r = 0; r < tr.rows(); ++r)
            EXPECT_NEAR(std::exp(-tr.at(r, 0)), tr.at(r, 1), 1e-4) << "rest from " << rest << ", t = " << tr.at(r, 0);
    }
}

TEST(DaeSystem, MismatchedAlgebraicBlockIsRefused)
{
    class Lopsided final : public memsim::DaeSystem {
    public:
        size_t size() const override { return 2; }
        const std::vector<std::string>& unknown_names() const override { return names_; }
        const std::vector<size_t>& differential_unknowns() const override { return none_; }
        const std::vector<size_t>& algebraic_unknowns() const override { return both_; }
        const std::vector<size_t>& algebraic_rows() const override { return one_; }
        void residual(double, const double*, const double*, const int32_t*, double*) const override { }
        const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
        void jacobian(double, const double*, double, const int32_t*, double*) const override { }
        void initial_values(std::vector<double>&, std::vector<std::string>*) const override { }
        void derivatives(double, const double*, const int32_t*, double*) const override { }

    private:
        std::vector<std::string> names_{"a", "b"};
        std::vector<size_t> none_, both_{0, 1}, one_{0};
        memsim::SparsityPattern pattern_ = memsim::SparsityPattern::full(2);
    } system;
    try {
        memsim::simulate(system, memsim::SolverOptions{});
        FAIL() << "a system with 2 algebraic unknowns and 1 algebraic row was run";
    } catch (const memsim::SimError& e) {
        EXPECT_NE(std::string(e.what()).find("2 algebraic unknowns but 1 algebraic rows"), std::string::npos) << e.what();
    }
}

// The fixtures are resistors whose eqn_df writes one entry too many, or
// leaves one unwritten; the run must end with the host's verdict. With R
// left at 0 the faulty output also makes the algebraic equations singular:
// the verdict must still come first, not the singular solve it causes.
TEST(DaeSystem, PluginWritingItsOutputWronglyEndsTheRun)
{
    const struct {
        const char* fixture;
        bool resistance_given;
        const char* verdict;
    } cases[] = {
        {"overrun", true, "eqn_df of equation 0 writes past its output"},
        {"unwritten", true, "eqn_df of equation 0 leaves element 1 of its output unwritten"},
        {"overrun", false, "eqn_df of equation 0 writes past its output"},
        {"unwritten", false, "eqn_df of equation 0 leaves element 1 of its output unwritten"},
    };
    for (const auto& c : cases) {
        auto plugin = memhost::Plugin::load(mltest::fixture(c.fixture));
        memsim::RunRequest rq;
        rq.no_preset = true;
        if (c.resistance_given) rq.params = {{"R", 1000.0}};
        rq.drive = "sine:amp=1,freq=1";
        const memsim::PreparedRun prepared = memsim::prepare_run(plugin, rq);
        try {
            memsim::simulate(*prepared.circuit, prepared.options);
            ADD_FAILURE() << c.fixture << ": the run completed";
        } catch (const memsim::SimError& e) {
            EXPECT_NE(std::string(e.what()).find(c.verdict), std::string::npos) << e.what();
        }
    }
}

} // namespace
