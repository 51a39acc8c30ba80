// Closed-form solutions of a few devices under a sine voltage source with
// no series resistor, worked out by hand from the device equations. They
// serve as independent references for the simulator and for ngspice.
#ifndef ML_TESTS_SIM_CLOSED_FORMS_H
#define ML_TESTS_SIM_CLOSED_FORMS_H

#include <cmath>
#include <functional>
#include <vector>

namespace closed {

constexpr double kPi = 3.14159265358979323846;

// v = A sin(2 pi f t): flux phi(t) = integral of v = A/(2 pi f) (1 - cos(2 pi f t)).
inline double sine_flux(double amp, double freq, double t)
{
    const double w = 2.0 * kPi * freq;
    return amp / w * (1.0 - std::cos(w * t));
}

// Linear drift without window: w' = k i with k = u_v R_on / D and
// M(w) = R_off + (R_on - R_off) w / D. With q the charge, w = w0 + k q, and
// the integral of M dq equals the flux:
//     M(w0) q + (R_on - R_off) k / (2 D) q^2 = phi,
// whose root through q = 0 is q = 2 phi / (a + sqrt(a^2 + 2 b phi)).
struct LinearDrift {
    double r_off, r_on, u_v, d, w0;
    double k() const { return u_v * r_on / d; }
    double charge(double phi) const
    {
        const double a = r_off + (r_on - r_off) * w0 / d;
        const double b = (r_on - r_off) * k() / d;
        return 2.0 * phi / (a + std::sqrt(a * a + 2.0 * b * phi));
    }
    double w(double phi) const { return w0 + k() * charge(phi); }
    double memristance(double w) const { return r_off + (r_on - r_off) * w / d; }
};

// dx/dt = M x i with v = i x under a voltage source: dx/dt = M v, so
// x = x0 + M phi, and the charge q = ln(x/x0)/M gives x = x0 exp(M q).
inline double exponential_state(double x0, double m, double phi) { return x0 + m * phi; }
inline double exponential_charge(double x0, double m, double phi) { return std::log1p(m * phi / x0) / m; }

// Solves h(s) = target for s in (lo, hi) where h increases.
inline double invert(const std::function<double(double)>& h, double target, double lo, double hi)
{
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (h(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Linear drift with a window F(s), s = w/D, inside 0 < s < 1 (where the
// restoring branches never act):  D s' = k (v / M(s)) F(s), so
//     integral of M(s)/F(s) ds = (k/D) phi + const.
// Joglekar window with p = 1: F = 1 - (2s - 1)^2 = 4 s (1 - s), and by
// partial fractions  M/(s(1-s)) = R_off/s + R_on/(1-s):
//     H(s) = (R_off ln s - R_on ln(1 - s)) / 4.
struct JoglekarP1 {
    LinearDrift base;
    double h(double s) const { return (base.r_off * std::log(s) - base.r_on * std::log1p(-s)) / 4.0; }
    double s(double phi) const
    {
        const double target = h(base.w0 / base.d) + base.k() / base.d * phi;
        return invert([this](double x) { return h(x); }, target, 1e-300, 1.0 - 1e-16);
    }
};

// Biolek window with p = 1: for v > 0, F = 1 - s^2 = (1 - s)(1 + s) and
//     M/F = (R_on/2)/(1 - s) + (R_off - R_on/2)/(1 + s),
//     H+(s) = -(R_on/2) ln(1 - s) + (R_off - R_on/2) ln(1 + s);
// for v <= 0, F = 1 - (s - 1)^2 = s (2 - s) and
//     M/F = (R_off/2)/s + (R_on - R_off/2)/(2 - s),
//     H-(s) = (R_off/2) ln s - (R_on - R_off/2) ln(2 - s).
// The window changes with the sign of v, that is at every half period of
// the sine; within a half period H(s) - (k/D) phi is constant.
struct BiolekP1 {
    LinearDrift base;
    double amp, freq;
    double h_pos(double s) const
    {
        return -(base.r_on / 2.0) * std::log1p(-s) + (base.r_off - base.r_on / 2.0) * std::log1p(s);
    }
    double h_neg(double s) const
    {
        return (base.r_off / 2.0) * std::log(s) - (base.r_on - base.r_off / 2.0) * std::log(2.0 - s);
    }
    double s(double t) const
    {
        const double half = 0.5 / freq;
        double s0 = base.w0 / base.d, t0 = 0.0;
        for (;;) {
            const double t1 = std::min(t, t0 + half);
            const bool positive = std::sin(2.0 * kPi * freq * (t0 + 0.5 * (t1 - t0))) * amp > 0;
            const double dphi = base.k() / base.d * (sine_flux(amp, freq, t1) - sine_flux(amp, freq, t0));
            auto h = [&](double x) { return positive ? h_pos(x) : h_neg(x); };
            s0 = invert(h, h(s0) + dphi, 1e-300, 1.0 - 1e-16);
            if (t1 >= t) return s0;
            t0 = t1;
        }
    }
};

// The drives of the switching tests, written here from their definitions
// (not read from the simulator's waveforms): v(t), its flux and the times
// where v changes sign.
//   sine:   A sin(2 pi f t)
//   square: 0 at t = 0, linear edges of rise T/100 centred on the nominal
//           switching times, +A on the first half period, -A on the second
//   dc:     A
struct Drive {
    enum Kind { Sine,
                Square,
                Dc } kind;
    double amp, freq;

    // The square's shape over one period, s(tau) at tau in [0, 1).
    static double square_shape(double tau)
    {
        const double h = 0.005; // half an edge, in periods
        if (tau < h) return tau / h;
        if (tau < 0.5 - h) return 1.0;
        if (tau < 0.5 + h) return 1.0 - (tau - (0.5 - h)) / h;
        if (tau < 1.0 - h) return -1.0;
        return -1.0 + (tau - (1.0 - h)) / h;
    }
    double v(double t) const
    {
        switch (kind) {
        case Sine:
            return amp * std::sin(2.0 * kPi * freq * t);
        case Square: {
            const double tau = freq * t - std::floor(freq * t);
            return amp * square_shape(tau);
        }
        case Dc:
            return amp;
        }
        return 0.0;
    }
    double flux(double t) const
    {
        switch (kind) {
        case Sine:
            return sine_flux(amp, freq, t);
        case Square: {
            // Piecewise linear: the trapezoid rule between the kinks is
            // exact, and a whole period integrates to zero.
            static const double kinks[] = {0.0, 0.005, 0.495, 0.505, 0.995, 1.0};
            const double tau = freq * t - std::floor(freq * t);
            double sum = 0.0;
            for (size_t k = 0; k + 1 < 6; ++k) {
                const double a = kinks[k], b = std::min(tau, kinks[k + 1]);
                if (b <= a) break;
                sum += 0.5 * (square_shape(a) + square_shape(b)) * (b - a);
            }
            return amp * sum / freq;
        }
        case Dc:
            return amp * t;
        }
        return 0.0;
    }
    std::vector<double> sign_changes(double t_end) const
    {
        std::vector<double> out;
        if (kind == Dc) return out;
        for (int k = 1; k * 0.5 / freq < t_end; ++k) out.push_back(k * 0.5 / freq);
        return out;
    }
};

// The p = 1 windows near full switching, where s = w/D comes closer to 1
// than a double can hold: the state is carried as u = ln(1 - s), so that
// s = -expm1(u) and 1 - s = exp(u) keep their precision at both ends.
// Solves h(u) = target for u in (-1000, 0), h decreasing in u.
inline double invert_log_gap(const std::function<double(double)>& h, double target)
{
    double lo = -1000.0, hi = -1e-300; // h(lo) > target > h(hi)
    for (int k = 0; k < 400; ++k) {
        const double mid = 0.5 * (lo + hi);
        (h(mid) > target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Joglekar p = 1 in u: H = (R_off ln s - R_on ln(1 - s)) / 4, and
// H(s) = H(s0) + (k/D) phi for any drive (the window never changes).
struct JoglekarGap {
    LinearDrift base;
    double h(double u) const { return (base.r_off * std::log(-std::expm1(u)) - base.r_on * u) / 4.0; }
    double u0() const { return std::log1p(-base.w0 / base.d); }
    double u(double phi) const
    {
        const double target = h(u0()) + base.k() / base.d * phi;
        return invert_log_gap([this](double x) { return h(x); }, target);
    }
};

// Biolek p = 1 in u, for any drive: within each interval of one sign of v,
// H(s) - (k/D) phi is constant, with H+ for v > 0 and H- for v < 0 (see
// BiolekP1): ln(1 - s) = u, ln(1 + s) = ln(2 - e^u), ln s = ln(-expm1(u)),
// ln(2 - s) = ln(1 + e^u).
struct BiolekGap {
    LinearDrift base;
    Drive drive;
    double h_pos(double u) const
    {
        return -(base.r_on / 2.0) * u + (base.r_off - base.r_on / 2.0) * std::log(2.0 - std::exp(u));
    }
    double h_neg(double u) const
    {
        return (base.r_off / 2.0) * std::log(-std::expm1(u)) - (base.r_on - base.r_off / 2.0) * std::log1p(std::exp(u));
    }
    double u(double t) const
    {
        std::vector<double> cuts = drive.sign_changes(t);
        cuts.push_back(t);
        double u = std::log1p(-base.w0 / base.d), t0 = 0.0;
        for (double t1 : cuts) {
            if (t1 <= t0) continue;
            const bool positive = drive.v(0.5 * (t0 + t1)) > 0;
            const double dphi = base.k() / base.d * (drive.flux(t1) - drive.flux(t0));
            auto h = [&](double x) { return positive ? h_pos(x) : h_neg(x); };
            u = invert_log_gap(h, h(u) + dphi);
            t0 = t1;
        }
        return u;
    }
};

} // namespace closed

#endif
