// The fitter on synthetic measurements: devices simulated at known
// parameters with their preset's sine drive (not the fitter's piecewise-
// linear drive), 1% Gaussian noise on the current from a fixed seed, and
// fits from starts 50% off.
#include <cmath>
#include <random>

#include "fit.h"
#include "fit_support.h"
#include "preset.h"
#include "sim_support.h"

namespace {

double preset_value(const std::string& deliverable, const std::string& name)
{
    const memsim::Preset p = memsim::find_preset(deliverable, "");
    const memsim::ParameterValue* v = p.parameter(name);
    if (!v) ADD_FAILURE() << deliverable << " preset has no " << name;
    return v ? v->value : 0.0;
}

// Expected residual RMS relative to the range when the fit reaches the
// noise floor: the noise's standard deviation over the current range.
double noise_floor(const memfit::Measurement& m, double noise)
{
    // The noise-free peak is not known here; the noisy one is within a few
    // standard deviations of it, far inside the tolerance used below.
    double peak = 0;
    for (double i : m.i) peak = std::max(peak, std::fabs(i));
    const auto [lo, hi] = std::minmax_element(m.i.begin(), m.i.end());
    return noise * peak / (*hi - *lo);
}

using fittest::kRecovery;
using fittest::RecoveryCase;

TEST(Fit, RecoversKnownParametersFromNoisyMeasurements)
{
    for (const RecoveryCase& c : kRecovery) {
        SCOPED_TRACE(c.deliverable);
        auto plugin = simtest::plugin(c.deliverable);
        if (!plugin) {
            std::cout << c.deliverable << " is not built in this tree; skipped\n";
            continue;
        }
        const memfit::Measurement data = fittest::synthesize(plugin, 1000, 0.01, 18);
        memfit::FitRequest rq;
        std::vector<double> truth;
        for (const auto& [name, factor] : c.free) {
            truth.push_back(preset_value(c.deliverable, name));
            memfit::FreeParameter f;
            f.name = name;
            f.start = truth.back() * factor;
            rq.free.push_back(f);
        }
        const memfit::FitResult r = memfit::fit(plugin, data, rq);
        EXPECT_TRUE(r.converged) << r.message;
        ASSERT_EQ(r.free.size(), truth.size());
        for (size_t k = 0; k < truth.size(); ++k) {
            const memfit::FittedParameter& p = r.free[k];
            EXPECT_TRUE(std::isfinite(p.std_error) && p.std_error > 0) << p.name << " std error " << p.std_error;
            EXPECT_NEAR(p.value, truth[k], std::max(0.02 * std::fabs(truth[k]), 3 * p.std_error))
                << p.name << " std error " << p.std_error;
        }
        // At the optimum only the noise is left.
        const double floor = noise_floor(data, 0.01);
        EXPECT_GT(r.rms_relative, 0.85 * floor);
        EXPECT_LT(r.rms_relative, 1.15 * floor);
        for (size_t a = 0; a < truth.size(); ++a) EXPECT_NEAR(r.correlation[a * truth.size() + a], 1.0, 1e-12);
    }
}

// A linear resistor i = v/R: least squares in R is least squares in the
// conductance G = 1/R, whose estimate is sum(v i)/sum(v^2); the standard
// error follows from the one-column Jacobian d(i/range)/d(ln R) = -i/range.
TEST(Fit, LinearResistorMatchesClosedFormEstimateAndStandardError)
{
    SIM_REQUIRE(plugin, "negresistor");
    memfit::Measurement m;
    m.file = "resistor";
    const double r_true = -1500;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> gauss(0.0, 1e-5);
    for (int k = 0; k <= 200; ++k) {
        const double t = k * 0.005;
        m.t.push_back(t);
        m.v.push_back(std::sin(2 * M_PI * t) + 0.3 * std::sin(6 * M_PI * t));
        m.i.push_back(m.v.back() / r_true + gauss(rng));
    }
    double sv2 = 0, svi = 0;
    for (size_t k = 0; k < m.size(); ++k) {
        sv2 += m.v[k] * m.v[k];
        svi += m.v[k] * m.i[k];
    }
    const double r_hat = sv2 / svi;
    memfit::FitRequest rq;
    rq.no_preset = true;
    rq.free = {memfit::parse_free("R=-1000")};
    const memfit::FitResult r = memfit::fit(plugin, m, rq);
    ASSERT_TRUE(r.converged) << r.message;
    ASSERT_FALSE(r.free[0].log_space); // a negative start is fitted as it is
    EXPECT_NEAR(r.free[0].value, r_hat, 1e-6 * std::fabs(r_hat));

    const auto [lo, hi] = std::minmax_element(m.i.begin(), m.i.end());
    const double range = *hi - *lo;
    double ssr = 0, sj2 = 0;
    for (size_t k = 0; k < m.size(); ++k) {
        const double model = m.v[k] / r_hat;
        ssr += (model - m.i[k]) * (model - m.i[k]) / (range * range);
        sj2 += (m.v[k] / (r_hat * r_hat) / range) * (m.v[k] / (r_hat * r_hat) / range); // d(i/range)/dR
    }
    const double se = std::sqrt(ssr / (m.size() - 1) / sj2);
    EXPECT_NEAR(r.free[0].std_error, se, 1e-3 * se);
    const double n = static_cast<double>(m.size());
    EXPECT_NEAR(r.aic, n * std::log(ssr / n) + 2, 1e-6 * std::fabs(r.aic));
    EXPECT_NEAR(r.bic, n * std::log(ssr / n) + std::log(n), 1e-6 * std::fabs(r.bic));
}

TEST(Fit, BoundsHoldAtTheEstimate)
{
    // The true R_off (16k) lies above the upper bound: the fit stops on it.
    SIM_REQUIRE(plugin, "HPmemristor");
    const memfit::Measurement data = fittest::synthesize(plugin, 300, 0.01, 3);
    memfit::FitRequest rq;
    rq.free = {memfit::parse_free("R_off=10k:5k:12k"), memfit::parse_free("u_v")};
    const memfit::FitResult r = memfit::fit(plugin, data, rq);
    EXPECT_LE(r.free[0].value, 12000.0 * (1 + 1e-12));
    EXPECT_NEAR(r.free[0].value, 12000.0, 1.0);
    EXPECT_TRUE(r.free[0].log_space);
}

TEST(Fit, SeriesResistanceIsPartOfTheCircuit)
{
    // Measured against the source voltage through 2 kΩ, the device's own
    // parameters come back only when the fit knows the resistor.
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const memfit::Measurement data = fittest::synthesize(plugin, 400, 0.01, 9, 2000.0);
    memfit::FitRequest rq;
    rq.free = {memfit::parse_free("x0=15k"), memfit::parse_free("M=15k")};
    rq.series_resistance = 2000.0;
    const memfit::FitResult with = memfit::fit(plugin, data, rq);
    EXPECT_NEAR(with.free[0].value, 10000.0, std::max(200.0, 3 * with.free[0].std_error));
    EXPECT_NEAR(with.free[1].value, 30000.0, std::max(600.0, 3 * with.free[1].std_error));
    rq.series_resistance = 0.0;
    const memfit::FitResult without = memfit::fit(plugin, data, rq);
    EXPECT_GT(std::fabs(without.free[0].value - 10000.0), 1000.0);
}

TEST(Fit, LogCurrentWeightsRecoverTheParametersToo)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const memfit::Measurement data = fittest::synthesize(plugin, 400, 0.01, 4);
    memfit::FitRequest rq;
    rq.free = {memfit::parse_free("x0=5k"), memfit::parse_free("M=45k")};
    rq.weights = memfit::Weights::LogCurrent;
    const memfit::FitResult r = memfit::fit(plugin, data, rq);
    EXPECT_TRUE(r.converged) << r.message;
    EXPECT_EQ(r.weights, "log-i");
    EXPECT_NEAR(r.free[0].value, 10000.0, std::max(200.0, 3 * r.free[0].std_error));
    EXPECT_NEAR(r.free[1].value, 30000.0, std::max(600.0, 3 * r.free[1].std_error));
}

// Each data set, fitted by all five devices (each frees those of the
// parameters that it has, from its default preset): the generating device
// has the lowest AIC.
TEST(Fit, CompareRanksTheGeneratingDeviceFirst)
{
    std::vector<std::shared_ptr<memhost::Plugin>> plugins;
    std::vector<std::string> names;
    for (const RecoveryCase& c : kRecovery) {
        auto p = simtest::plugin(c.deliverable);
        if (!p) GTEST_SKIP() << c.deliverable << " is not built in this tree";
        plugins.push_back(p);
        names.push_back(c.deliverable);
    }
    for (size_t g = 0; g < plugins.size(); ++g) {
        SCOPED_TRACE("data from " + names[g]);
        const memfit::Measurement data = fittest::synthesize(plugins[g], 500, 0.01, 100 + static_cast<unsigned>(g));
        std::vector<memfit::FitResult> results;
        for (size_t m = 0; m < plugins.size(); ++m) {
            memfit::FitRequest rq;
            for (const auto& [name, factor] : kRecovery[m].free) rq.free.push_back(memfit::parse_free(name));
            results.push_back(memfit::fit(plugins[m], data, rq));
        }
        const std::vector<size_t> order = memfit::rank_by_aic(results);
        EXPECT_EQ(names[order[0]], names[g]);
        for (size_t k = 1; k < order.size(); ++k) EXPECT_GE(results[order[k]].aic, results[order[k - 1]].aic);
    }
}

TEST(Fit, BadRequestsAreRefusedBeforeAnyRun)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const memfit::Measurement data = fittest::synthesize(plugin, 20, 0.0, 1);
    memfit::Measurement two = data;
    two.t.resize(2);
    two.v.resize(2);
    two.i = {0.0, 1e-5};
    const struct {
        const char* what;
        std::vector<std::string> free;
        std::vector<std::pair<std::string, double>> fixed;
        const memfit::Measurement* data;
        const char* message;
    } cases[] = {
        {"unknown free", {"Q"}, {}, &data, "--free Q: not a parameter of Novel_Memristor_2"},
        {"unknown fixed", {"M"}, {{"Q", 1}}, &data, "--fix Q: not a parameter"},
        {"fixed and free", {"M"}, {{"M", 1}}, &data, "M: both fixed (--fix) and free (--free)"},
        {"free twice", {"M", "M=3"}, {}, &data, "--free M: given twice"},
        {"start above", {"M=5:0:4"}, {}, &data, "start 5 is outside its bounds [0, 4]"},
        {"start below", {"M=-1:0:"}, {}, &data, "start -1 is outside its bounds"},
        {"bounds crossed", {"M=1:3:2"}, {}, &data, "lower bound 3 is not below the upper bound 2"},
        {"fewer points", {"M", "x0", "p.Temperature"}, {}, &two, "2 samples, fewer than the 3 free parameters"},
        {"no free", {}, {}, &data, "no free parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memfit::FitRequest rq;
        for (const std::string& f : c.free) rq.free.push_back(memfit::parse_free(f));
        rq.fixed = c.fixed;
        try {
            memfit::fit(plugin, *c.data, rq);
            ADD_FAILURE() << "accepted";
        } catch (const memfit::FitError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(Fit, FreeParameterText)
{
    const struct {
        const char* text;
        std::optional<double> start, lo, hi;
    } good[] = {
        {"R", {}, {}, {}},
        {"R=1k", 1000.0, {}, {}},
        {"R=1.5meg:1k:", 1.5e6, 1000.0, {}},
        {"R=2:-1:3", 2.0, -1.0, 3.0},
        {"R::5u", {}, {}, 5e-6},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const memfit::FreeParameter p = memfit::parse_free(c.text);
        EXPECT_EQ(p.name, "R");
        auto same = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) <= 1e-15 * std::fabs(*b));
        };
        EXPECT_TRUE(same(p.start, c.start));
        EXPECT_TRUE(same(p.lo, c.lo));
        EXPECT_TRUE(same(p.hi, c.hi));
    }
    for (const char* bad : {"=1", "R=x", "R:1", "R:1:2:3", "R=1:a:2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(memfit::parse_free(bad), std::invalid_argument);
    }
}

} // namespace

namespace {

// Novel_Memristor_2 under a voltage drive has x = x0 + M phi, phi the flux
// (the integral of v, exact by the trapezoid rule for the piecewise-linear
// drive), so i = v / (x0 + M phi) and the Jacobian is known in closed form:
// di/d(ln x0) = -x0 v / x^2, di/d(ln M) = -M phi v / x^2. The standard
// errors of both derivative methods must match the ones it gives (the
// sensitivities within 2%, the finite differences within 5%).
TEST(Fit, StandardErrorsMatchTheClosedFormJacobian)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const memfit::Measurement data = fittest::synthesize(plugin, 400, 0.01, 77);
    for (memfit::Derivatives d : {memfit::Derivatives::Auto, memfit::Derivatives::FiniteDifferences}) {
        memfit::FitRequest rq;
        rq.free = {memfit::parse_free("x0=15k"), memfit::parse_free("M=15k")};
        rq.derivatives = d;
        const memfit::FitResult r = memfit::fit(plugin, data, rq);
        ASSERT_TRUE(r.converged) << r.message;
        EXPECT_EQ(r.derivatives, d == memfit::Derivatives::Auto ? "sensitivities" : "finite differences");
        const double x0 = r.free[0].value, m = r.free[1].value;
        const auto [lo, hi] = std::minmax_element(data.i.begin(), data.i.end());
        const double range = *hi - *lo;
        double phi = 0, a = 0, b = 0, c = 0, ssr = 0; // J^T J = [[a, b], [b, c]]
        for (size_t k = 0; k < data.size(); ++k) {
            if (k) phi += 0.5 * (data.v[k] + data.v[k - 1]) * (data.t[k] - data.t[k - 1]);
            const double x = x0 + m * phi, v = data.v[k];
            const double j0 = -x0 * v / (x * x) / range, j1 = -m * phi * v / (x * x) / range;
            a += j0 * j0;
            b += j0 * j1;
            c += j1 * j1;
            ssr += (v / x - data.i[k]) * (v / x - data.i[k]) / (range * range);
        }
        const double s2 = ssr / (data.size() - 2), det = a * c - b * b;
        const double se0 = x0 * std::sqrt(s2 * c / det), se1 = m * std::sqrt(s2 * a / det);
        // Differences of whole runs carry the solver's tolerance noise.
        const double tol = d == memfit::Derivatives::Auto ? 0.02 : 0.05;
        EXPECT_NEAR(r.free[0].std_error, se0, tol * se0) << r.derivatives;
        EXPECT_NEAR(r.free[1].std_error, se1, tol * se1) << r.derivatives;
        EXPECT_NEAR(r.correlation[1], -b / std::sqrt(a * c), 0.01) << r.derivatives;
    }
}

} // namespace

namespace {

// HPmemristor_Biolek's window follows the sign of the current, so its flags
// change at every zero of the current; the state's derivative (k i F) is 0
// on both sides there, so the sensitivities go on through the events. Their
// standard errors must agree with those of finite differences of whole runs
// (an independent method, no sensitivity code in it).
TEST(Fit, SensitivitiesCarryThroughContinuousModeChanges)
{
    SIM_REQUIRE(plugin, "HPmemristor_Biolek");
    const memfit::Measurement data = fittest::synthesize(plugin, 600, 0.01, 11);
    std::vector<memfit::FitResult> results;
    for (memfit::Derivatives d : {memfit::Derivatives::Auto, memfit::Derivatives::FiniteDifferences}) {
        memfit::FitRequest rq;
        rq.free = {memfit::parse_free("R_off=24k"), memfit::parse_free("u_v=1.5e-14"), memfit::parse_free("w0=3n")};
        rq.derivatives = d;
        results.push_back(memfit::fit(plugin, data, rq));
        ASSERT_TRUE(results.back().converged) << results.back().message;
    }
    EXPECT_EQ(results[0].derivatives, "sensitivities");
    EXPECT_EQ(results[1].derivatives, "finite differences");
    for (size_t k = 0; k < 3; ++k) {
        const memfit::FittedParameter &s = results[0].free[k], &f = results[1].free[k];
        EXPECT_NEAR(s.value, f.value, 0.1 * f.std_error) << s.name;
        EXPECT_NEAR(s.std_error, f.std_error, 0.05 * f.std_error) << s.name;
    }
}

} // namespace
