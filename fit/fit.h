// Fitting a device's parameters to a measured current-voltage record: the
// device is driven in the test circuit by the measured voltage (piecewise
// linear through the samples, optionally through a series resistance), and
// the free parameters are fitted to the measured current by Levenberg-
// Marquardt nonlinear least squares. Positive parameters are fitted in log
// space; bounds hold throughout.
#ifndef ML_FIT_FIT_H
#define ML_FIT_FIT_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugin.h"

namespace memfit {

// Bad data or a bad request; nothing has been written. The message is one line.
class FitError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Measurement {
    std::string file;
    std::vector<double> t, v, i;
    size_t size() const { return t.size(); }
};

// Reads a table with a header line (separators: comma, semicolon, tab or
// spaces; '#' starts a comment). `columns` is "T,V,I" naming the time,
// voltage and current columns; empty picks time/t, v/voltage and
// i/current (any case). Rows whose "event" column (memlab simulate's CSV)
// is not 0 are skipped. Throws FitError naming the file and line: a column
// missing, a field that is not a finite number, times not increasing,
// fewer than two rows, a current that never changes.
Measurement read_measurement(const std::string& file, const std::string& columns = "");
// The same checks on a record built in memory.
void check_measurement(const Measurement& m);

struct FreeParameter {
    std::string name;
    std::optional<double> start; // default: the base preset's value
    std::optional<double> lo, hi;
};
// "K[=start][:lo:hi]" with numbers as memsim::parse_number reads them
// ("16k", "1e-14"); an empty lo or hi leaves that side open.
FreeParameter parse_free(const std::string& text);

enum class Weights { Current,    // residual (i_model - i_meas) / current range
                     LogCurrent, // asinh(i / i_floor) differences, i_floor = 1e-3 max|i_meas|
};
enum class Derivatives { Auto, // sensitivities where the device allows, else finite differences
                         Sensitivities,
                         FiniteDifferences };

struct FitRequest {
    std::string preset; // base preset: name or FILE.json[:NAME]; "" for default
    bool no_preset = false;
    std::vector<FreeParameter> free;
    std::vector<std::pair<std::string, double>> fixed;
    Weights weights = Weights::Current;
    Derivatives derivatives = Derivatives::Auto;
    double series_resistance = 0.0;
    std::optional<double> rtol, atol; // default: the preset's, rtol at most 1e-7
    int max_iterations = 100;
    int threads = 0; // finite-difference runs in parallel; 0: the hardware's count
};

struct FittedParameter {
    std::string name;
    double start = 0.0, value = 0.0;
    double std_error = 0.0; // inf when the data do not determine it
    double lo = 0.0, hi = 0.0;
    bool log_space = false;
};

struct FitResult {
    std::string deliverable, data_file;
    std::vector<FittedParameter> free;
    std::vector<double> correlation;                 // free.size()^2, row-major
    std::vector<std::pair<std::string, double>> all; // every parameter the device was run with
    std::vector<std::string> units;                  // unit of each entry of `all` ("" when unknown)
    std::vector<std::string> fixed;                  // the parameters the request fixed
    std::vector<double> t, v, i_measured, i_fitted;  // at the optimum
    double rms_relative = 0.0;                       // RMS(i_fitted - i_measured) / current range
    double cost = 0.0;                               // sum of squared weighted residuals
    double aic = 0.0, bic = 0.0;                     // n ln(cost/n) + 2k, n ln(cost/n) + k ln n
    int iterations = 0, simulations = 0;
    double seconds = 0.0;
    bool converged = false;
    std::string message;     // the solver's reason for stopping
    std::string derivatives; // "sensitivities", "finite differences", or which mix
    std::string weights;     // "i" or "log-i"
    // Base preset settings, so that the result serves as a preset.
    std::string drive = "dc:value=0", base_preset;
    double t_end = 1.0;
    std::optional<double> rtol, atol;
    std::vector<std::pair<std::string, std::string>> state_units;
};

// Throws FitError on a bad request (unknown parameter, a parameter both
// fixed and free, a start outside its bounds, fewer points than free
// parameters) before anything is simulated. A fit that does not converge
// returns with converged false and the last estimate.
FitResult fit(std::shared_ptr<const memhost::Plugin> plugin, const Measurement& data, const FitRequest& request);

// The result as a preset file: {"component", "about", "units", "presets":
// {"fit": {...}}, "fit": {statistics}}; `simulate --preset FILE:fit` runs it.
std::string result_json(const FitResult& result);

// Several fits of the same data, ranked by AIC (ties by BIC): lowest first.
std::vector<size_t> rank_by_aic(const std::vector<FitResult>& results);

} // namespace memfit

#endif
