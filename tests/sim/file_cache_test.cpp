// The file cache behind presets and the plug-in list: a file is not read
// again while its stamp is settled and the same, and every change, even
// one that keeps the size and puts the modification time back, is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "file_cache.h"
#include "sim_support.h"

namespace {

namespace fs = std::filesystem;

// A cache of a file's text that counts its reads and parses.
struct Counted {
    memsim::TextCache<std::string> cache;
    int reads = 0, makes = 0;
    explicit Counted(long long (*clock)()) : cache(clock) { }
    std::string get(const std::string& path)
    {
        auto read = [&](const std::string& p) {
            ++reads;
            std::ifstream in(p, std::ios::binary);
            if (!in) throw std::runtime_error("cannot read " + p);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        return *cache.get(path, read, [&](const std::string& text) {
            ++makes;
            return std::make_shared<const std::string>(text);
        });
    }
};

// A clock far enough ahead that every file written now counts as settled.
long long clock_ahead() { return memsim::stamp_clock_now() + 10 * memsim::kStampSettleNs; }

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }

TEST(FileCache, AStampIsSettledOnlyWhenBothTimesLieBeyondTheMargin)
{
    const long long now = 100 * memsim::kStampSettleNs, m = memsim::kStampSettleNs;
    struct Case {
        long long mtime, ctime;
        bool settled;
    } cases[] = {
        {now - m - 1, now - m - 1, true},
        {now - m, now - m - 1, false},  // at the margin: the tick may not be over
        {now - m - 1, now - m, false},  // a status change just now (content rewritten, times put back)
        {now - 10 * m, now - 1, false}, // an old modification time set on a file changed now
        {now + m, now + m, false},      // dated in the future
        {0, 0, true},
    };
    for (const Case& c : cases) {
        memsim::FileStamp s;
        s.key = {1, 2, 3, c.mtime, c.ctime};
        EXPECT_EQ(c.settled, memsim::stamp_settled(s, now)) << c.mtime << " " << c.ctime;
    }
}

TEST(FileCache, ASettledFileIsNotReadAgainUntilItChanges)
{
    const std::string file = simtest::temp_dir() + "/file_cache_settled.txt";
    write(file, "first");
    Counted c(clock_ahead);
    EXPECT_EQ("first", c.get(file));
    for (int k = 0; k < 5; ++k) EXPECT_EQ("first", c.get(file));
    EXPECT_EQ(1, c.reads);
    EXPECT_EQ(1, c.makes);

    // The same size, and the old modification time put back: only the
    // status change time tells.
    struct stat before { };
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    write(file, "other");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
    EXPECT_EQ("other", c.get(file));
    EXPECT_EQ(2, c.reads);
    EXPECT_EQ(2, c.makes);

    // Another file put in its place (a new inode) with the same text is
    // read, not parsed again.
    write(file + ".new", "other");
    fs::rename(file + ".new", file);
    EXPECT_EQ("other", c.get(file));
    EXPECT_EQ(3, c.reads);
    EXPECT_EQ(2, c.makes);
    EXPECT_EQ("other", c.get(file));
    EXPECT_EQ(3, c.reads);

    fs::remove(file);
    EXPECT_THROW(c.get(file), std::runtime_error);
}

TEST(FileCache, AFileWrittenJustNowIsComparedOnEveryCall)
{
    const std::string file = simtest::temp_dir() + "/file_cache_recent.txt";
    write(file, "same");
    Counted c(memsim::stamp_clock_now);
    for (int k = 0; k < 4; ++k) EXPECT_EQ("same", c.get(file));
    EXPECT_EQ(4, c.reads) << "a stamp within the margin proves nothing";
    EXPECT_EQ(1, c.makes) << "the same text is parsed once";
    // Rewritten at once with the same size: within one tick of a coarse
    // clock its stamp could be the same; its text is not.
    for (int k = 0; k < 20; ++k) {
        const std::string text = "v" + std::to_string(k % 10) + "xx";
        write(file, text);
        EXPECT_EQ(text, c.get(file)) << "rewrite " << k;
    }
    fs::remove(file);
}

TEST(FileCache, AFailedParseKeepsNothing)
{
    const std::string file = simtest::temp_dir() + "/file_cache_fail.txt";
    write(file, "good");
    memsim::TextCache<std::string> cache(clock_ahead);
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto make = [](const std::string& text) {
        if (text == "bad!") throw std::invalid_argument("bad text");
        return std::make_shared<const std::string>(text);
    };
    EXPECT_EQ("good", *cache.get(file, read, make));
    write(file, "bad!");
    EXPECT_THROW(cache.get(file, read, make), std::invalid_argument);
    EXPECT_THROW(cache.get(file, read, make), std::invalid_argument) << "the fault again, not the good text";
    write(file, "good");
    EXPECT_EQ("good", *cache.get(file, read, make));
    fs::remove(file);
}

TEST(FileCache, ThreadsReadingWhileTheFileIsRewrittenSeeWholeTexts)
{
    const std::string file = simtest::temp_dir() + "/file_cache_threads.txt";
    const std::vector<std::string> texts = {"alpha-1", "bravo-2", "delta-3"};
    write(file, texts[0]);
    memsim::TextCache<std::string> cache(clock_ahead);
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto make = [](const std::string& text) { return std::make_shared<const std::string>(text); };
    std::vector<std::set<std::string>> seen(6);
    std::vector<std::thread> readers;
    for (size_t k = 0; k < seen.size(); ++k)
        readers.emplace_back([&, k] {
            for (int n = 0; n < 300; ++n) seen[k].insert(*cache.get(file, read, make));
        });
    for (int n = 0; n < 60; ++n) {
        // Replaced whole (a new inode each time), as an editor saves.
        write(file + ".tmp", texts[static_cast<size_t>(n) % texts.size()]);
        fs::rename(file + ".tmp", file);
    }
    for (std::thread& t : readers) t.join();
    for (const std::set<std::string>& s : seen)
        for (const std::string& text : s) EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), text)) << text;
    write(file + ".tmp", "final-4");
    fs::rename(file + ".tmp", file);
    EXPECT_EQ("final-4", *cache.get(file, read, make));
    fs::remove(file);
}

} // namespace
