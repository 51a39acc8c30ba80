// What a run reads again only when it changed: preset files and the
// build's plug-in list (by their text), and loaded plug-ins (by the file's
// identity and times). A file rewritten at once, with the same size, must
// never be served from the cache.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "preset.h"
#include "sim_support.h"

namespace {

namespace fs = std::filesystem;

std::string preset_text(int t_end)
{
    return R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": )" + std::to_string(t_end) + "}}}";
}

TEST(RunCache, APresetFileRewrittenAtOnceIsReadAgain)
{
    const std::string file = simtest::temp_dir() + "/cache_preset.json";
    // Every text has the same length, and the rewrites follow each other
    // far faster than a file system's time stamps tick.
    for (int k = 1; k <= 40; ++k) {
        const int t_end = 1 + k % 9;
        std::ofstream(file) << preset_text(t_end);
        EXPECT_EQ(t_end, memsim::find_preset("X", file).t_end) << "rewrite " << k;
        EXPECT_EQ(t_end, memsim::load_presets(file).front().t_end) << "rewrite " << k;
    }
    // A fault after a good read is the fault, not the good content.
    std::ofstream(file) << R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": "x"}}})";
    EXPECT_THROW(memsim::find_preset("X", file), memsim::PresetError);
    std::ofstream(file) << preset_text(3);
    EXPECT_EQ(3, memsim::find_preset("X", file).t_end);
    fs::remove(file);
    EXPECT_THROW(memsim::find_preset("X", file), memsim::PresetError);
}

TEST(RunCache, APresetFileWithTheSameTextUnderTwoNamesGivesEachItsName)
{
    const std::string a = simtest::temp_dir() + "/cache_a.json", b = simtest::temp_dir() + "/cache_b.json";
    std::ofstream(a) << preset_text(2);
    std::ofstream(b) << preset_text(2);
    EXPECT_EQ(a, memsim::find_preset("X", a).file);
    EXPECT_EQ(b, memsim::find_preset("X", b).file);
    EXPECT_EQ(a, memsim::find_preset("X", a).file);
}

// Sets an environment variable for one test and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_.empty())
            ::unsetenv(name_);
        else
            ::setenv(name_, old_.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
};

TEST(RunCache, APluginListRewrittenAtOnceIsReadAgain)
{
    const std::string dir = simtest::temp_dir();
    const std::string list = dir + "/cache_plugins.tsv";
    ScopedEnv env("MEMLAB_PLUGIN_LIST", list);
    for (int k = 0; k < 20; ++k) {
        const std::string file = "dev" + std::to_string(k % 10) + ".so";
        std::ofstream(list) << "dev\twin32-x86_64\t" << file << "\n";
        EXPECT_EQ((fs::path(dir) / file).lexically_normal().string(), memsim::resolve_plugin("dev")) << "rewrite " << k;
    }
    EXPECT_THROW(memsim::resolve_plugin("other"), std::runtime_error);
    // Another list named by the variable is that list.
    const std::string second = dir + "/cache_plugins_2.tsv";
    std::ofstream(second) << "dev\twin32-x86_64\t/elsewhere/dev.so\n";
    ScopedEnv env2("MEMLAB_PLUGIN_LIST", second);
    EXPECT_EQ("/elsewhere/dev.so", memsim::resolve_plugin("dev"));
    fs::remove(second);
    EXPECT_THROW(memsim::resolve_plugin("dev"), std::runtime_error);
}

TEST(RunCache, ThePresetFolderFollowsTheEnvironment)
{
    const std::string built = memsim::preset_dir();
    const std::string a = simtest::temp_dir() + "/presets_a", b = simtest::temp_dir() + "/presets_b";
    fs::create_directories(a);
    fs::create_directories(b);
    {
        ScopedEnv env("MEMLAB_PRESETS", a);
        EXPECT_EQ(a, memsim::preset_dir());
        std::ofstream(a + "/X.json") << preset_text(4);
        EXPECT_EQ(4, memsim::find_preset("X", "").t_end);
        ScopedEnv env2("MEMLAB_PRESETS", b);
        EXPECT_EQ(b, memsim::preset_dir());
        EXPECT_THROW(memsim::find_preset("X", ""), memsim::PresetError) << "X.json is in the other folder";
    }
    if (!std::getenv("MEMLAB_PRESETS")) {
        EXPECT_EQ(built, memsim::preset_dir());
    }
}

TEST(RunCache, APresetFolderThatGoesAwayOrComesBackIsSeen)
{
    const std::string dir = simtest::temp_dir() + "/presets_gone";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ScopedEnv env("MEMLAB_PRESETS", dir);
    std::ofstream(dir + "/X.json") << preset_text(5);
    EXPECT_EQ(5, memsim::find_preset("X", "").t_end);
    fs::remove_all(dir);
    try {
        memsim::find_preset("X", "");
        ADD_FAILURE() << "a preset from a folder that is gone";
    } catch (const memsim::PresetError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("no preset file " + dir + "/X.json")) << e.what();
    }
    fs::create_directories(dir);
    std::ofstream(dir + "/X.json") << preset_text(7);
    EXPECT_EQ(7, memsim::find_preset("X", "").t_end);
    fs::remove_all(dir);
}

TEST(RunCache, APluginIsLoadedOnceWhileItsFileStaysAndAgainWhenItChanges)
{
    SIM_REQUIRE(joglekar, "HPmemristor_Joglekar");
    SIM_REQUIRE(biolek, "HPmemristor_Biolek");
    const std::string file = simtest::temp_dir() + "/cache_device.so";
    fs::copy_file(joglekar->file(), file, fs::copy_options::overwrite_existing);
    std::shared_ptr<const memhost::Plugin> first = memsim::load_plugin_cached(file);
    EXPECT_EQ(first.get(), memsim::load_plugin_cached(file).get());
    EXPECT_EQ(joglekar->registration().path, first->registration().path);
    first.reset();

    // A new file at the same path (a rebuild) is loaded anew, once nobody
    // holds the old one (the dynamic loader keeps one library per path).
    const std::string next = file + ".new";
    fs::copy_file(biolek->file(), next, fs::copy_options::overwrite_existing);
    fs::rename(next, file);
    const std::shared_ptr<const memhost::Plugin> second = memsim::load_plugin_cached(file);
    EXPECT_EQ(biolek->registration().path, second->registration().path);
    EXPECT_EQ(second.get(), memsim::load_plugin_cached(file).get());

    fs::remove(file);
    EXPECT_THROW(memsim::load_plugin_cached(file), memhost::LoadError);
}

} // namespace
