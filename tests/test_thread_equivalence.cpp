// SPDX-License-Identifier: MIT
// The number of decoding threads changes nothing that the program does:
// every archive is listed and extracted with UNOXU_THREADS=1 (the serial
// walk, no thread started), 2 (where timing differs most) and 8, and the
// runs must agree on standard output, standard error, their interleaving
// on one shared stream, the exit status and the tree of files written,
// byte for byte.
//
// The archives: every fuzz corpus input and regression, the shipped
// sample, every archive of the round-trip soak, and two damaged copies of
// every fourth soak archive (cut short at a random point; a few bytes changed), so
// that errors in blocks decoded ahead, units that run out and directory
// blocks read between members are all met with several threads.  The
// command-line fixtures are covered by running those tests again with the
// variable set (see tests/CMakeLists.txt): their expectations are the serial
// program's exact output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int thread_settings[] = {1, 2, 8};

// What one run leaves behind.
struct Outcome {
    RunResult streams;                         // stdout and stderr apart
    std::string combined;                      // both on one stream, in their order
    int combined_status = -1;
    std::map<std::string, std::string> tree;   // relative path -> kind and content
};

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every file, directory and link below `root`, with the content of files.
std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            tree[rel] = "dir";
        } else {
            const std::vector<unsigned char> bytes = read_file(it->path().string());
            tree[rel] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

// Sets UNOXU_THREADS for the child processes started while it lives.
class ThreadSetting {
public:
    explicit ThreadSetting(int threads) { setenv("UNOXU_THREADS", std::to_string(threads).c_str(), 1); }
    ~ThreadSetting() { unsetenv("UNOXU_THREADS"); }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;
};

// Runs unoxu with `options` on the archive, in two fresh workspaces of the
// same layout (archive a.oxu, output folder out): once with the streams
// apart, once with both on one file.
Outcome run_once(const std::vector<unsigned char> &archive, const std::vector<std::string> &options,
                 int threads)
{
    ThreadSetting setting(threads);
    Outcome outcome;
    std::vector<std::string> args = options;
    args.push_back("a.oxu");

    TempDir apart;
    write_file(apart / "a.oxu", archive);
    ::mkdir((apart / "out").c_str(), 0755);
    outcome.streams = run_program(unoxu_path(), args, apart.path());
    outcome.tree = snapshot(apart / "out");

    TempDir together;
    write_file(together / "a.oxu", archive);
    ::mkdir((together / "out").c_str(), 0755);
    std::string command = "exec " + quoted(unoxu_path());
    for (const std::string &a : args)
        command += " " + quoted(a);
    command += " >both 2>&1";
    outcome.combined_status = run_shell(command, together.path()).status;
    const std::vector<unsigned char> both = read_file(together / "both");
    outcome.combined.assign(both.begin(), both.end());
    return outcome;
}

void expect_same_outcome(const Outcome &serial, const Outcome &other)
{
    EXPECT_EQ(other.streams.status, serial.streams.status);
    EXPECT_EQ(other.streams.out, serial.streams.out);
    EXPECT_EQ(other.streams.err, serial.streams.err);
    EXPECT_EQ(other.combined_status, serial.combined_status);
    EXPECT_EQ(other.combined, serial.combined);
    EXPECT_EQ(other.tree.size(), serial.tree.size());
    for (const auto &[path, content] : serial.tree) {
        auto found = other.tree.find(path);
        if (found == other.tree.end())
            ADD_FAILURE() << "missing " << path;
        else if (found->second != content)
            ADD_FAILURE() << "differs: " << path;
    }
}

const std::vector<std::vector<std::string>> list_and_extract = {{"-l"}, {"-oout"}};
const std::vector<std::vector<std::string>> every_mode = {{"-l"}, {"-oout"}, {"-j", "-oout"}};

// Lists and extracts the archive with every thread setting.
void expect_thread_equivalence(const std::vector<unsigned char> &archive,
                               const std::vector<std::vector<std::string>> &modes = list_and_extract)
{
    for (const auto &options : modes) {
        SCOPED_TRACE(options.back());
        const Outcome serial = run_once(archive, options, 1);
        for (int threads : thread_settings) {
            if (threads == 1)
                continue;
            SCOPED_TRACE("UNOXU_THREADS=" + std::to_string(threads));
            expect_same_outcome(serial, run_once(archive, options, threads));
        }
    }
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> paths;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

TEST(ThreadEquivalence, FuzzInputsAndTheSample)
{
    const std::string source = UNOXU_SOURCE_DIR;
    std::vector<std::string> inputs = files_in(source + "/tests/fuzz/corpus");
    for (const std::string &p : files_in(source + "/tests/fuzz/regressions"))
        inputs.push_back(p);
    inputs.push_back(source + "/examples/sample.oxu");
    ASSERT_GT(inputs.size(), 10u);
    for (const std::string &path : inputs) {
        SCOPED_TRACE(path);
        expect_thread_equivalence(read_file(path), every_mode);
    }
}

class ThreadEquivalenceSoak : public ::testing::TestWithParam<int> {};

// Every soak archive as written; every fourth also cut short and with a few
// bytes changed.
TEST_P(ThreadEquivalenceSoak, IntactAndDamagedArchives)
{
    const int n = soak_archives_per_shard();
    for (int i = 0; i < n && !HasFailure(); ++i) {
        const uint64_t seed = soak_seed(GetParam(), i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<unsigned char> archive = make_soak_archive(seed).result.bytes;
        {
            SCOPED_TRACE("intact");
            expect_thread_equivalence(archive);
        }
        if (i % 4 != 0)
            continue;
        Rng rng(seed ^ 0x9E3779B97F4A7C15u);
        {
            SCOPED_TRACE("cut short");
            std::vector<unsigned char> cut = archive;
            cut.resize(pick(rng, cut.size()));
            expect_thread_equivalence(cut);
        }
        {
            SCOPED_TRACE("bytes changed");
            std::vector<unsigned char> changed = archive;
            for (int k = 0; k < 4 && !changed.empty(); ++k)
                changed[pick(rng, changed.size())] ^= static_cast<unsigned char>(1 + pick(rng, 255));
            expect_thread_equivalence(changed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ThreadEquivalenceSoak, ::testing::Range(0, soak_shards));
