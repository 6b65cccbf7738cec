// SPDX-License-Identifier: MIT
// The reader library on several threads at once: every thread decodes
// archives with readers of its own (from a file, from memory, and made with
// open_same over another reader's input) and extracts them with the disk
// writer, and gets exactly what the program gets on the same archive: the
// same files and directories, the same CRC failures, the same ending.
// Built with ThreadSanitizer in the tsan preset, where any data race fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "oxu/extract.h"
#include "oxu/reader.h"
#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

// What one extraction of an archive gives.
struct Extraction {
    std::map<std::string, std::string> tree;  // the output folder (snapshot)
    int crc_failures = 0;
    bool walk_failed = false;                 // ended by a damaged or cut-short archive
};

// The program on the archive file `path`, into `out`.
Extraction run_unoxu(const std::string &path, const std::string &out)
{
    Extraction done;
    const RunResult r = run_program(unoxu_path(), {"-o" + out, path});
    for (size_t at = r.err.find("File fails CRC"); at != std::string::npos;
         at = r.err.find("File fails CRC", at + 1))
        ++done.crc_failures;
    done.walk_failed = r.err.find("damaged") != std::string::npos ||
                       r.err.find("Unexpected end of file") != std::string::npos;
    done.tree = snapshot(out);
    return done;
}

// The library's walk as the program takes it: entries in directory order,
// each made by the disk writer, files written by the reader.
Extraction run_library(oxu::Reader &reader, const std::string &out)
{
    Extraction done;
    oxu::DiskWriterOptions options;
    options.output_path = out;
    oxu::DiskWriter writer(options);
    oxu::Entry entry;
    oxu::Status status;
    while ((status = reader.next_entry(entry)) == oxu::Status::ok) {
        std::unique_ptr<oxu::OutputFile> file;
        if (writer.create(entry, file) != oxu::CreateOutcome::file_created)
            continue;
        oxu::ExtractResult result;
        const oxu::Status extracted = reader.extract(entry, *file, result);
        file->close();
        if (extracted != oxu::Status::ok) {
            status = extracted;
            break;
        }
        if (!result.crc_ok)
            ++done.crc_failures;
    }
    done.walk_failed = status != oxu::Status::end;
    done.tree = snapshot(out);
    return done;
}

TEST(LibraryThreads, SeveralArchivesAtOnceGetWhatTheProgramGets)
{
    // Archives of every block method, shared units, stubs and comments; one
    // cut short and two with bytes changed in their members' data, so that
    // failures are met on threads too.
    std::vector<std::vector<unsigned char>> archives;
    for (int i = 0; i < 6; ++i)
        archives.push_back(make_soak_archive(soak_seed(i, 1)).result.bytes);
    std::vector<unsigned char> cut = archives[0];
    cut.resize(cut.size() * 2 / 3);
    archives.push_back(cut);
    for (size_t i : {1, 4}) {
        std::vector<unsigned char> changed = archives[i];
        for (size_t at = changed.size() / 3; at < changed.size() / 2; at += 997)
            changed[at] ^= 0x5A;
        archives.push_back(changed);
    }

    TempDir work;
    std::vector<std::string> paths;
    std::vector<Extraction> expected;
    for (size_t a = 0; a < archives.size(); ++a) {
        paths.push_back(work / ("a" + std::to_string(a) + ".oxu"));
        write_file(paths.back(), archives[a]);
        const std::string out = work / ("program" + std::to_string(a));
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        expected.push_back(run_unoxu(paths.back(), out));
    }

    // Each job: one archive by one way of opening; every archive three
    // times, the jobs spread over the threads so that readers of the same
    // input run at the same time.
    enum class Way { path, memory, same };
    struct Job {
        size_t archive;
        Way way;
    };
    std::vector<Job> jobs;
    for (Way way : {Way::path, Way::memory, Way::same})
        for (size_t a = 0; a < archives.size(); ++a)
            jobs.push_back({a, way});
    std::vector<Extraction> got(jobs.size());
    std::vector<std::string> failures(jobs.size());

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t j = next++; j < jobs.size(); j = next++) {
            const Job &job = jobs[j];
            const std::vector<unsigned char> &bytes = archives[job.archive];
            oxu::OpenResult opened;
            oxu::OpenResult first;
            if (job.way == Way::path) {
                opened = oxu::Reader::open_path(paths[job.archive]);
            } else if (job.way == Way::memory) {
                opened = oxu::Reader::open_memory(bytes.data(), bytes.size());
            } else {
                first = oxu::Reader::open_memory(bytes.data(), bytes.size());
                if (first.reader)
                    opened = first.reader->open_same();
            }
            const std::string out = work / ("library" + std::to_string(j));
            if (::mkdir(out.c_str(), 0755) != 0) {
                failures[j] = "cannot make " + out;
                continue;
            }
            if (opened.reader) {
                got[j] = run_library(*opened.reader, out);
            } else {
                got[j].walk_failed = true;  // as the program, which ends with a message
                got[j].tree = snapshot(out);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(worker);
    for (std::thread &t : threads)
        t.join();

    for (size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE("archive " + std::to_string(jobs[j].archive) + ", way " +
                     std::to_string(static_cast<int>(jobs[j].way)));
        ASSERT_EQ(failures[j], "");
        const Extraction &want = expected[jobs[j].archive];
        EXPECT_EQ(got[j].crc_failures, want.crc_failures);
        EXPECT_EQ(got[j].walk_failed, want.walk_failed);
        EXPECT_EQ(got[j].tree.size(), want.tree.size());
        EXPECT_TRUE(got[j].tree == want.tree);
    }
    // The comparison covers walks that end well and walks that fail.
    EXPECT_FALSE(expected[0].walk_failed);
    EXPECT_TRUE(expected[6].walk_failed);
    EXPECT_TRUE(expected[7].crc_failures > 0 || expected[7].walk_failed);
    EXPECT_TRUE(expected[8].crc_failures > 0 || expected[8].walk_failed);
}

}  // namespace
