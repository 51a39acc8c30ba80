// Methods are pure functions of their arguments, so the host may call them
// from several threads at once. Here every method of every plug-in is called
// from several threads on shared instances, each result compared with a
// single-threaded call, while registration and setup_eqn/cleanup_eqn run
// alongside. Built under ThreadSanitizer (tsan preset), a data race in a
// plug-in or in the host library fails the run even when the results agree.
#include <atomic>
#include <random>
#include <thread>

#include "method_sweep.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 20;

// One shared instance at one point, with its single-threaded outputs.
struct Work {
    const memhost::Instance* instance;
    mlsweep::Point point;
    std::vector<mlsweep::MethodOutput> expected;
};

std::vector<mlsweep::Point> points(const memhost::Instance& instance)
{
    const memhost::Registration& reg = instance.reg();
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<mlsweep::Point> out;
    for (int s = 0; s < 4; ++s) {
        mlsweep::Point p;
        for (size_t k = 0; k < reg.inputs.size(); ++k) p.inputs.push_back(value(rng));
        out.push_back(p);
    }
    out.push_back({std::vector<double>(reg.inputs.size(), 0.0), {}});
    for (mlsweep::Point& p : out) p.modes = reg.mode ? instance.modes(p.inputs) : std::vector<int32_t>{};
    if (reg.mode) out.push_back({out[0].inputs, std::vector<int32_t>(size_t(reg.n_modes), 1)});
    return out;
}

// Runs the whole plug-in from kThreads threads at once; returns what went wrong.
std::vector<std::string> run_concurrently(const std::shared_ptr<const memhost::Plugin>& plugin)
{
    const memhost::ParamMap sampled = mlsweep::every_parameter(plugin, 0.75);
    const memhost::Instance ordinary(plugin, sampled), unset(plugin, {});
    std::vector<Work> work;
    for (const memhost::Instance* instance : {&ordinary, &unset})
        for (const mlsweep::Point& p : points(*instance))
            work.push_back({instance, p, mlsweep::call_every_method(*instance, p)});

    std::vector<std::vector<std::string>> faults(kThreads);
    std::atomic<int> waiting{kThreads};
    auto worker = [&](int t) {
        std::vector<std::string>& mine = faults[size_t(t)];
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield(); // start together
        try {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t n = 0; n < work.size(); ++n) {
                    const Work& w = work[(n + size_t(t) * 3) % work.size()];
                    for (const std::string& d : mlsweep::differences(w.expected, mlsweep::call_every_method(*w.instance, w.point)))
                        mine.push_back(d + " at " + mlsweep::point_text(w.point));
                }
                // Registration and instance setup touch only their own results.
                std::vector<std::string> violations;
                plugin->register_again(&violations);
                for (const std::string& v : violations) mine.push_back("registration: " + v);
                const memhost::Instance own(plugin, sampled);
                for (size_t k = 0; k < ordinary.parameter_names().size(); ++k)
                    if (mltest::bits(own.record()[k]) != mltest::bits(ordinary.record()[k]))
                        mine.push_back("setup_eqn on thread " + std::to_string(t) + " filled slot " + std::to_string(k) + " differently");
            }
        } catch (const std::exception& e) {
            mine.push_back(e.what());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();

    std::vector<std::string> all;
    for (const auto& f : faults) all.insert(all.end(), f.begin(), f.end());
    return all;
}

class Threads : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(Threads, EveryMethodAgreesWithASingleThreadedCall)
{
    const std::vector<std::string> faults = run_concurrently(mltest::load(GetParam()));
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Threads, testing::ValuesIn(mltest::built_plugins()),
                         mltest::plugin_test_name);

// A plug-in that caches a product in file-scope variables. Its results agree
// most of the time; ThreadSanitizer sees the race, so this runs (and must
// fail) only in the thread check's ThreadSanitizer build.
TEST(ThreadsSelfCheck, DISABLED_StaticCacheIsARace)
{
    const std::vector<std::string> faults = run_concurrently(memhost::Plugin::load(mltest::fixture("static_cache")));
    EXPECT_TRUE(faults.empty()) << faults.front();
}

} // namespace
