// SPDX-License-Identifier: MIT
// The C interface (oxu/oxu.h): the same archive read from a path, memory
// and read callbacks gives the same entries and bytes; pull-style reads
// give exactly the push extraction's bytes and outcome, also on damaged
// archives; read errors, truncation, re-entrance, bad arguments, lookup by
// name, the date helpers and the disk writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "oxu/oxu.h"
#include "oxu/reader.h"
#include "support/fixture.h"
#include "support/random_archive.h"
#include "support/run_program.h"

namespace {

using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

// Loads the sample archive from the source tree into memory. Later tests look up hello.c,
// docs/readme.txt and docs/words.txt in it by name, and compare hello.c with
// examples/sample/hello.c, so those members must stay in the sample.
Bytes sample_archive()
{
    const auto bytes = testsupport::read_file(std::string(UNOXU_SOURCE_DIR) + "/examples/sample.oxu");
    return Bytes(bytes.begin(), bytes.end());
}

// A read function over bytes in memory, which can fail from a position on.
struct MemoryFile {
    const Bytes *bytes = nullptr;
    // The default of UINT64_MAX leaves every offset below it readable, so a plain
    // MemoryFile{&bytes} never fails.
    uint64_t fail_from = UINT64_MAX;  // as a bad sector: reads from here on fail
    // Returned negated by read_at, which is how the C interface receives the system's reason for a
    // failed read.
    int error = EIO;

    // Serves a read from ctx, which must point to a MemoryFile. A read that starts at or past
    // fail_from returns -error. A read that runs into fail_from is cut short before it. A read at
    // or past the end returns 0. Example: with fail_from 600, a read of 4096 bytes at offset 590
    // returns 10 bytes, and the following read at 600 returns -EIO.
    static int64_t read_at(void *ctx, uint64_t offset, void *buf, size_t n)
    {
        const MemoryFile &file = *static_cast<const MemoryFile *>(ctx);
        if (offset >= file.fail_from)
            return -file.error;
        // Clipping here first turns a read that straddles the bad position into a short read, so
        // the error surfaces only on the next call.
        n = std::min<uint64_t>(n, file.fail_from - offset);
        if (offset >= file.bytes->size())
            return 0;
        // Limits the copy to what the vector holds, so a read near the end returns fewer bytes
        // than asked.
        const size_t take = std::min<uint64_t>(n, file.bytes->size() - offset);
        std::memcpy(buf, file.bytes->data() + offset, take);
        return static_cast<int64_t>(take);
    }
};

// Closes its reader on scope exit; this relies on oxu_reader_close accepting null, as a later test
// confirms.
struct ReaderHandle {
    oxu_reader *r = nullptr;
    ~ReaderHandle() { oxu_reader_close(r); }
};

// Sink callback for the extract calls: ctx must point to a Bytes, which grows by each delivered
// chunk in order. It always returns 0, which the walks treat as a successful write. Calls that
// pass a null ctx depend on being refused before any data is delivered.
int append(void *ctx, const void *data, size_t n)
{
    auto &out = *static_cast<Bytes *>(ctx);
    const auto *p = static_cast<const uint8_t *>(data);
    out.insert(out.end(), p, p + n);
    return 0;
}

// What a walk of the whole archive found: each entry's fields, its bytes
// and its extraction status, then the status that ended the walk.
struct Walk {
    // One line per entry: name, size, CRC, the extraction result and the reader's error text. Two
    // walks therefore match only if every one of these details agrees.
    std::vector<std::string> lines;
    // Extracted bytes, in the same order as lines.
    std::vector<Bytes> contents;
    // The status of the oxu_reader_next call that ended the walk: OXU_END for an intact archive,
    // an error code otherwise.
    int end = 0;
};

// push delivers a member through oxu_extract_to_callback; pull opens it as an oxu_member and reads
// it in portions.
enum class Style { push, pull };

// Walks every remaining entry of r, extracting each one in the given style, and records what it
// saw. portion caps the size of each pull read. Comparing walks of the same archive checks that
// the opening method, the thread count and the read style change nothing visible, including the
// errors.
Walk walk(oxu_reader *r, Style style, size_t portion = 4096)
{
    Walk seen;
    const oxu_entry *e;
    int status;
    // The loop stops at the first status other than OXU_OK, which becomes seen.end.
    while ((status = oxu_reader_next(r, &e)) == OXU_OK) {
        size_t len;
        const char *name = oxu_entry_name(e, &len);
        Bytes bytes;
        int result;
        if (style == Style::push) {
            // Preset to -1 so a call that never writes crc_ok fails the check. The flag must be 1
            // exactly when the extraction succeeded.
            int crc_ok = -1;
            result = oxu_extract_to_callback(r, e, append, &bytes, &crc_ok);
            EXPECT_EQ(crc_ok, result == OXU_OK ? 1 : 0);
        } else {
            oxu_member *m;
            result = oxu_member_open(r, e, &m);
            if (result == OXU_OK) {
                // ask starts at portion and only shrinks or resets to portion, so this buffer is
                // always large enough.
                std::vector<uint8_t> buf(portion);
                int64_t got;
                // Portions of varying size, down to single bytes.
                size_t ask = portion;
                // Reads until the call returns 0 at the end of the member or a negative status.
                // After each successful read the request shrinks to half plus one, for example
                // 4096, 2049, 1025, so that short reads of many sizes are exercised.
                while ((got = oxu_member_read(m, buf.data(), ask)) > 0) {
                    bytes.insert(bytes.end(), buf.data(), buf.data() + got);
                    ask = ask == 1 ? portion : ask / 2 + 1;
                }
                // The last read's value stands in for the push extraction's result. The pull and
                // push lines therefore match only if the end of the member reads as the same code
                // that oxu_extract_to_callback returns.
                result = static_cast<int>(got);
                // A read after the end or after an error must give the same value again rather
                // than new data.
                EXPECT_EQ(oxu_member_read(m, buf.data(), ask), got) << "the end repeats";
                EXPECT_EQ(oxu_member_crc_ok(m), result == OXU_OK ? 1 : 0);
                // The member must be closed before the next oxu_reader_next; while it is open the
                // reader refuses every other call.
                oxu_member_close(m);
            }
        }
        // oxu_reader_error is part of the line, so pull and push must also leave the same error
        // text behind.
        seen.lines.push_back(std::string(name, len) + " size " + std::to_string(oxu_entry_size(e)) +
                             " crc " + std::to_string(oxu_entry_crc(e)) + " -> " +
                             std::to_string(result) + " " + oxu_reader_error(r));
        seen.contents.push_back(std::move(bytes));
        // An allocation failure stops the walk early; seen.end then holds OXU_OK from the last
        // successful next.
        if (result == OXU_NO_MEMORY)
            break;
    }
    seen.end = status;
    return seen;
}

// Fails the test unless the two walks agree entry by entry. Contents are compared with == inside
// EXPECT_TRUE, so a mismatch reports the member index without printing whole members.
void expect_same(const Walk &a, const Walk &b, const std::string &what)
{
    EXPECT_EQ(a.lines, b.lines) << what;
    EXPECT_EQ(a.end, b.end) << what;
    // Stops before the loop if the counts differ, keeping the indexes used below within both
    // vectors.
    ASSERT_EQ(a.contents.size(), b.contents.size()) << what;
    for (size_t i = 0; i < a.contents.size(); ++i)
        EXPECT_TRUE(a.contents[i] == b.contents[i]) << what << ": member " << i;
}

// The sample archive plus four generated archives. The fixed seeds make every run test the same
// bytes.
std::vector<Bytes> test_archives()
{
    std::vector<Bytes> archives{sample_archive()};
    for (uint64_t seed : {3u, 17u, 101u, 4242u})
        archives.push_back(testsupport::make_soak_archive(seed).result.bytes);
    return archives;
}

TEST(CApi, CallbackAndMemoryReadersMatchThePathReader)
{
    TempDir dir;
    int index = 0;
    for (const Bytes &archive : test_archives()) {
        // Each archive gets its own file, because the path and descriptor readers need one on
        // disk.
        const std::string path = dir / ("a" + std::to_string(index++) + ".oxu");
        testsupport::write_file(path, std::vector<unsigned char>(archive.begin(), archive.end()));
        ReaderHandle by_path;
        // The path reader with default options is the baseline that every other way of opening
        // must reproduce.
        ASSERT_EQ(oxu_open_path(path.c_str(), nullptr, &by_path.r), OXU_OK);
        const Walk expected = walk(by_path.r, Style::push);
        // Without at least one entry the comparisons below would pass trivially.
        ASSERT_FALSE(expected.lines.empty());
        EXPECT_EQ(expected.end, OXU_END);
        // Results must not depend on the number of threads.
        for (unsigned threads : {1u, 4u}) {
            // A single options object serves all three openings and is freed before any walk. The
            // readers must therefore keep nothing from it that they use later.
            oxu_options *options = oxu_options_new();
            oxu_options_set_threads(options, threads);
            MemoryFile file{&archive};
            ReaderHandle by_callbacks, in_memory, by_fd;
            ASSERT_EQ(oxu_open_callbacks(MemoryFile::read_at, &file, archive.size(), options,
                                         &by_callbacks.r), OXU_OK);
            ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), options, &in_memory.r), OXU_OK);
            const int fd = open(path.c_str(), O_RDONLY);
            ASSERT_EQ(oxu_open_fd(fd, options, &by_fd.r), OXU_OK);
            close(fd);  // the reader holds its own duplicate
            oxu_options_free(options);
            expect_same(expected, walk(by_callbacks.r, Style::push), path + " callbacks");
            expect_same(expected, walk(in_memory.r, Style::push), path + " memory");
            // The descriptor reader is walked pull-style, so this comparison also checks pull
            // reads against push reads on intact archives.
            expect_same(expected, walk(by_fd.r, Style::pull), path + " descriptor, pulled");
        }
    }
}

TEST(CApi, PullReadsEqualPushReadsAlsoOnDamagedArchives)
{
    std::vector<Bytes> archives = test_archives();
    // Damaged copies: bytes changed at spread positions, and cut short.
    const size_t intact = archives.size();
    for (size_t a = 0; a < intact; ++a) {
        // Seeded from the archive's index, so the damaged copies are the same on every run.
        testsupport::Rng rng(a + 1);
        for (int copy = 0; copy < 12; ++copy) {
            Bytes damaged = archives[a];
            // Changes 1 to 3 bytes, depending on copy % 3.
            for (int flips = 0; flips < 1 + copy % 3; ++flips)
                damaged[testsupport::pick(rng, damaged.size())] ^= static_cast<uint8_t>(1 + testsupport::pick(rng, 255));
            archives.push_back(std::move(damaged));
        }
        // Also adds a copy cut to two thirds of its length.
        archives.push_back(Bytes(archives[a].begin(), archives[a].begin() + archives[a].size() * 2 / 3));
    }
    int index = 0;
    for (const Bytes &archive : archives) {
        const std::string what = "archive " + std::to_string(index++);
        ReaderHandle push, pull, pull_small;
        // A damaged archive may fail to open. All three readers must then fail with the same
        // status, and the archive is skipped.
        const int opened = oxu_open_memory(archive.data(), archive.size(), nullptr, &push.r);
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &pull.r), opened) << what;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &pull_small.r), opened);
        if (opened != OXU_OK)
            continue;
        const Walk pushed = walk(push.r, Style::push);
        // Large and very small pull portions must each give the push walk's entries, bytes,
        // statuses and error texts, also where the data is corrupt.
        expect_same(pushed, walk(pull.r, Style::pull, 65536), what);
        expect_same(pushed, walk(pull_small.r, Style::pull, 3), what + " small portions");
    }
}

TEST(CApi, ReadErrorsAreReadErrorsWithTheSystemsReason)
{
    const Bytes archive = sample_archive();
    struct Case {
        uint64_t fail_from;
        const char *stage;
    };
    // In the header, in the directory (at the end of the file), in the
    // members' data (the first unit begins behind the header and comment).
    const Case cases[] = {{0, "open"}, {archive.size() - 8, "directory"}, {600, "member"}};
    for (const Case &c : cases) {
        // Reads fail from the case's position on with EIO, while every byte before it is still
        // served.
        MemoryFile file{&archive, c.fail_from, EIO};
        oxu_options *options = oxu_options_new();
        // Preset to "unset" so that a successful open must actively clear the buffer to "" for the
        // check below to pass.
        char reason[200] = "unset";
        oxu_options_set_error_buffer(options, reason, sizeof reason);
        ReaderHandle h;
        int status = oxu_open_callbacks(MemoryFile::read_at, &file, archive.size(), options, &h.r);
        oxu_options_free(options);
        // A failure at offset 0 must stop the open itself, leave no reader and put the system's
        // EIO text into the error buffer.
        if (std::string(c.stage) == "open") {
            EXPECT_EQ(status, OXU_READ_ERROR);
            EXPECT_EQ(h.r, nullptr);
            EXPECT_NE(std::string(reason).find(std::strerror(EIO)), std::string::npos) << reason;
            continue;
        }
        ASSERT_EQ(status, OXU_OK) << c.stage;
        EXPECT_STREQ(reason, "");
        const oxu_entry *e;
        Bytes sink;
        // The failure may come from oxu_reader_next, when it reaches the directory, or from the
        // extraction, when it reaches member data. Either way status ends as the failing call's
        // result.
        while ((status = oxu_reader_next(h.r, &e)) == OXU_OK)
            if ((status = oxu_extract_to_callback(h.r, e, append, &sink, nullptr)) != OXU_OK)
                break;
        EXPECT_EQ(status, OXU_READ_ERROR) << c.stage;
        EXPECT_NE(std::string(oxu_reader_error(h.r)).find(std::strerror(EIO)), std::string::npos)
            << c.stage << ": " << oxu_reader_error(h.r);
        // A read error must also record where it happened, so the offset may not stay at
        // UINT64_MAX.
        EXPECT_NE(oxu_reader_error_offset(h.r), UINT64_MAX) << c.stage;
    }

    // For the program's sake the C++ reader can report what the short read
    // looks like instead, as before.
    for (bool report : {true, false}) {
        MemoryFile file{&archive, archive.size() - 8, EIO};
        oxu::ReaderOptions options;
        options.report_read_errors = report;
        // Wraps the same MemoryFile in the C++ callback form, so the failure appears at the same
        // position as in the directory case above.
        oxu::OpenResult opened = oxu::Reader::open_callbacks(
            [&file](uint64_t offset, void *buf, size_t n) { return MemoryFile::read_at(&file, offset, buf, n); },
            archive.size(), options);
        ASSERT_TRUE(opened.reader);
        oxu::Entry entry;
        oxu::Status status;
        // Reads entries until the first status other than ok.
        while ((status = opened.reader->next_entry(entry)) == oxu::Status::ok) {
        }
        if (report) {
            EXPECT_EQ(status, oxu::Status::read_error);
        } else {
            EXPECT_LT(static_cast<int>(status), 0);
            EXPECT_NE(status, oxu::Status::read_error);
            EXPECT_EQ(opened.reader->detail().find("read error"), std::string::npos);
        }
    }
}

TEST(CApi, DamagedAndTruncatedArchivesGiveAStatusAndAReason)
{
    const Bytes archive = sample_archive();
    // Cuts that range from no bytes at all to only the last three bytes missing.
    for (size_t keep : {size_t{0}, size_t{10}, size_t{60}, archive.size() / 2, archive.size() - 3}) {
        ReaderHandle h;
        char reason[200] = "";
        oxu_options *options = oxu_options_new();
        oxu_options_set_error_buffer(options, reason, sizeof reason);
        // Opens only the first keep bytes, so the archive looks cut short.
        int status = oxu_open_memory(archive.data(), keep, options, &h.r);
        oxu_options_free(options);
        // Depending on where the cut lands, the failure comes at open or later in the walk; the
        // status and a reason are checked in both places.
        if (status == OXU_OK) {
            const oxu_entry *e;
            while ((status = oxu_reader_next(h.r, &e)) == OXU_OK) {
                // Discards the data: only the status of each extraction matters here.
                status = oxu_extract_to_callback(h.r, e, [](void *, const void *, size_t) { return 0; },
                                                 nullptr, nullptr);
                if (status != OXU_OK)
                    break;
            }
            EXPECT_STRNE(oxu_reader_error(h.r), "") << keep;
        } else {
            EXPECT_STRNE(reason, "") << keep;
        }
        // Every cut must end in a negative status, and oxu_status_text must know that status.
        EXPECT_LT(status, 0) << "kept " << keep << " bytes";
        EXPECT_STRNE(oxu_status_text(status), "unknown status");
    }
}

TEST(CApi, NullAndForeignArgumentsAreRefused)
{
    const Bytes archive = sample_archive();
    // Preset to a non-null value so the next check proves that a failed open writes null to the
    // out pointer.
    oxu_reader *r = reinterpret_cast<oxu_reader *>(1);
    EXPECT_EQ(oxu_open_path(nullptr, nullptr, &r), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, nullptr), OXU_INVALID_ARGUMENT);
    // Null data with a nonzero size is refused before anything is read.
    EXPECT_EQ(oxu_open_memory(nullptr, 5, nullptr, &r), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_open_callbacks(nullptr, nullptr, 5, nullptr, &r), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_open_fd(-1, nullptr, &r), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_open_path("/nonexistent/a.oxu", nullptr, &r), OXU_OPEN_FAILED);
    // Opening a directory fails as an open failure, not as damage.
    EXPECT_EQ(oxu_open_path("/", nullptr, &r), OXU_OPEN_FAILED);
    EXPECT_EQ(oxu_reader_next(nullptr, nullptr), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_reader_rewind(nullptr), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_extract_to_callback(nullptr, nullptr, append, nullptr, nullptr), OXU_INVALID_ARGUMENT);
    EXPECT_EQ(oxu_member_read(nullptr, nullptr, 0), OXU_INVALID_ARGUMENT);
    // With a null entry, the accessors return neutral values (0, -1, "") instead of failing.
    EXPECT_EQ(oxu_entry_size(nullptr), 0u);
    EXPECT_EQ(oxu_entry_method(nullptr), -1);
    // Preset to 9 so the check below proves the length is written as 0.
    size_t len = 9;
    EXPECT_STREQ(oxu_entry_name(nullptr, &len), "");
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(oxu_reader_error(nullptr), "");
    EXPECT_EQ(oxu_reader_entry_count(nullptr), 0u);
    // The close and free functions must accept null.
    oxu_reader_close(nullptr);
    oxu_member_close(nullptr);
    oxu_options_free(nullptr);
    EXPECT_STREQ(oxu_status_text(12345), "unknown status");

    // Two readers over the same bytes. The entry taken from b must still be told apart from a's
    // own entries.
    ReaderHandle a, b;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &a.r), OXU_OK);
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &b.r), OXU_OK);
    const oxu_entry *first, *of_b;
    ASSERT_EQ(oxu_reader_next(a.r, &first), OXU_OK);
    ASSERT_EQ(oxu_reader_next(b.r, &of_b), OXU_OK);
    // An entry of another reader, a null entry, a buffer too small.
    EXPECT_EQ(oxu_extract_to_callback(a.r, of_b, append, nullptr, nullptr), OXU_INVALID_ARGUMENT);
    // A refused call leaves a non-empty error text.
    EXPECT_STRNE(oxu_reader_error(a.r), "");
    EXPECT_EQ(oxu_extract_to_callback(a.r, nullptr, append, nullptr, nullptr), OXU_INVALID_ARGUMENT);
    const oxu_entry *file_entry;
    ASSERT_EQ(oxu_reader_find(a.r, "hello.c", 7, &file_entry), OXU_OK);
    // A buffer smaller than the member is refused as an invalid argument.
    char small[10];
    EXPECT_EQ(oxu_extract_to_buffer(a.r, file_entry, small, sizeof small, nullptr, nullptr),
              OXU_INVALID_ARGUMENT);
    // A buffer of exactly the member's size is enough. written must report every byte, and the CRC
    // must hold.
    std::vector<char> big(oxu_entry_size(file_entry));
    size_t written = 0;
    int crc_ok = 0;
    EXPECT_EQ(oxu_extract_to_buffer(a.r, file_entry, big.data(), big.size(), &written, &crc_ok), OXU_OK);
    EXPECT_EQ(written, big.size());
    EXPECT_EQ(crc_ok, 1);
    // The successful extraction clears the error text left by the refusals above.
    EXPECT_STREQ(oxu_reader_error(a.r), "");
}

TEST(CApi, FindLooksAheadThenFromTheStart)
{
    const Bytes archive = sample_archive();
    ReaderHandle h;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
    const oxu_entry *e;
    ASSERT_EQ(oxu_reader_find(h.r, "hello.c", 7, &e), OXU_OK);
    // hello.c is the last entry, and find leaves the cursor on it, so the next call reports
    // OXU_END.
    const uint32_t last = oxu_entry_index(e);
    EXPECT_EQ(last + 1, oxu_reader_entry_count(h.r));
    EXPECT_EQ(oxu_reader_next(h.r, &e), OXU_END);
    // Behind the cursor: found from the first entry, and the walk goes on
    // behind it.
    ASSERT_EQ(oxu_reader_find(h.r, "docs/readme.txt", 15, &e), OXU_OK);
    // find also moves the cursor backwards: the next entry after a match found behind the cursor
    // is the one after the match.
    const uint32_t found = oxu_entry_index(e);
    ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
    EXPECT_EQ(oxu_entry_index(e), found + 1);
    // A miss sets the out entry to null and names the missing entry in the error text.
    EXPECT_EQ(oxu_reader_find(h.r, "docs/nothing", 12, &e), OXU_NOT_FOUND);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(std::string(oxu_reader_error(h.r)).find("docs/nothing"), std::string::npos);
    // A name with the length cut: "hello" is not "hello.c".
    EXPECT_EQ(oxu_reader_find(h.r, "hello.c", 5, &e), OXU_NOT_FOUND);
    // Found members extract to their true bytes.
    ASSERT_EQ(oxu_reader_find(h.r, "hello.c", 7, &e), OXU_OK);
    Bytes bytes;
    ASSERT_EQ(oxu_extract_to_callback(h.r, e, append, &bytes, nullptr), OXU_OK);
    // Compares the extraction with the original file kept next to the sample archive.
    const auto expected = testsupport::read_file(std::string(UNOXU_SOURCE_DIR) + "/examples/sample/hello.c");
    EXPECT_TRUE(Bytes(expected.begin(), expected.end()) == bytes);
    // rewind returns the cursor to entry 0.
    ASSERT_EQ(oxu_reader_rewind(h.r), OXU_OK);
    ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
    EXPECT_EQ(oxu_entry_index(e), 0u);
}

// Re-entrance: a callback that calls into its own reader is refused, and
// the extraction it interrupted still delivers the whole, correct member.
struct Reentry {
    // The reader that the callback calls back into.
    oxu_reader *r = nullptr;
    Bytes bytes;
    // The status of each nested call, collected over every chunk the extraction delivers.
    std::vector<int> refusals;
    // When set, the callback also closes the reader it runs inside.
    bool close_inside = false;
};

// Callback for oxu_extract_to_callback; ctx must point to a Reentry. On every chunk it tries five
// calls on the busy reader, and each one must return OXU_REENTERED. e may still be null when it
// reaches oxu_member_open and the nested extraction, so these must report re-entry ahead of any
// argument check.
int reenter(void *ctx, const void *data, size_t n)
{
    auto &state = *static_cast<Reentry *>(ctx);
    const oxu_entry *e = nullptr;
    state.refusals.push_back(oxu_reader_next(state.r, &e));
    state.refusals.push_back(oxu_reader_rewind(state.r));
    state.refusals.push_back(oxu_reader_find(state.r, "hello.c", 7, &e));
    oxu_member *m = nullptr;
    state.refusals.push_back(oxu_member_open(state.r, e, &m));
    Bytes other;
    state.refusals.push_back(oxu_extract_to_callback(state.r, e, append, &other, nullptr));
    if (state.close_inside)
        oxu_reader_close(state.r);  // put off until the extraction returns
    // The chunk is still stored, so the interrupted extraction's output can be compared with a
    // plain walk.
    return append(&state.bytes, data, n);
}

TEST(CApi, ReentranceIsRefusedAndHarmsNothing)
{
    const Bytes archive = sample_archive();
    ReaderHandle plain;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &plain.r), OXU_OK);
    // A plain push walk supplies the expected bytes of each member, indexed by entry.
    const Walk expected = walk(plain.r, Style::push);

    for (bool close_inside : {false, true}) {
        Reentry state;
        state.close_inside = close_inside;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &state.r), OXU_OK);
        const oxu_entry *e;
        ASSERT_EQ(oxu_reader_find(state.r, "docs/words.txt", 14, &e), OXU_OK);
        const uint32_t index = oxu_entry_index(e);
        // The extraction must succeed and deliver the whole member, whatever the nested calls did.
        EXPECT_EQ(oxu_extract_to_callback(state.r, e, reenter, &state, nullptr), OXU_OK);
        EXPECT_TRUE(state.bytes == expected.contents[index]);
        // An empty list would mean the callback never ran and nothing was tested.
        ASSERT_FALSE(state.refusals.empty());
        for (int refusal : state.refusals)
            EXPECT_EQ(refusal, OXU_REENTERED);
        // When the callback closed the reader, state.r is not used again here; the close took
        // effect once the extraction returned.
        if (!close_inside) {
            // The reader is unharmed: the walk goes on.
            ASSERT_EQ(oxu_reader_next(state.r, &e), OXU_OK);
            EXPECT_EQ(oxu_entry_index(e), index + 1);
            oxu_reader_close(state.r);
        }
    }

    // While a member is open the reader does nothing else.
    ReaderHandle h;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
    const oxu_entry *first, *e;
    ASSERT_EQ(oxu_reader_next(h.r, &first), OXU_OK);
    oxu_member *m;
    ASSERT_EQ(oxu_member_open(h.r, first, &m), OXU_OK);
    oxu_member *second;
    // A second member, an extraction and a next are all refused while m is open.
    EXPECT_EQ(oxu_member_open(h.r, first, &second), OXU_REENTERED);
    EXPECT_EQ(oxu_extract_to_callback(h.r, first, append, nullptr, nullptr), OXU_REENTERED);
    EXPECT_EQ(oxu_reader_next(h.r, &e), OXU_REENTERED);
    // Once m is closed, the reader accepts calls again, starting from the same entry.
    oxu_member_close(m);
    EXPECT_EQ(oxu_entry_index(first), 0u) << "a refused next leaves the current entry";
    EXPECT_EQ(oxu_extract_to_callback(h.r, first, [](void *, const void *, size_t) { return 0; },
                                      nullptr, nullptr), OXU_OK);
    ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
    EXPECT_EQ(oxu_entry_index(e), 1u);

    // The C++ face: a sink that throws counts as a refusal.
    oxu::OpenResult opened = oxu::Reader::open_memory(archive.data(), archive.size());
    ASSERT_TRUE(opened.reader);
    oxu::Entry entry;
    ASSERT_EQ(opened.reader->find("hello.c", entry), oxu::Status::ok);
    // The throwing sink must not let its exception out of extract; it comes back as a write
    // failure.
    oxu::FunctionSink throwing([](const uint8_t *, size_t) -> bool { throw std::runtime_error("no"); });
    oxu::ExtractResult result;
    EXPECT_EQ(opened.reader->extract(entry, throwing, result), oxu::Status::write_failed);
}

TEST(CApi, DosDatesAsTimeAndText)
{
    // DOS date fields as stored in archive entries: bits 9 and up hold the year since 1980, bits
    // 5-8 the month and bits 0-4 the day. In the time, bits 11 and up hold the hour, bits 5-10 the
    // minute and bits 0-4 the seconds halved.
    struct Case {
        uint16_t date, time;
        const char *iso;  // null: no real date
    };
    // Valid cases are given with their expected text; the others hold a field out of range. A
    // seconds field of 29 reads as 58 seconds, while 30 would be 60 and is refused.
    const Case cases[] = {
        {(46 << 9) | (12 << 5) | 1, (10 << 11) | (30 << 5), "2026-12-01 10:30:00"},
        {(0 << 9) | (1 << 5) | 1, 0, "1980-01-01 00:00:00"},
        {(20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, "2000-02-29 23:59:58"},
        {(21 << 9) | (2 << 5) | 29, 0, nullptr},   // 2001 is no leap year
        {(46 << 9) | (13 << 5) | 1, 0, nullptr},   // month 13
        {(46 << 9) | (0 << 5) | 1, 0, nullptr},    // month 0
        {(46 << 9) | (4 << 5) | 31, 0, nullptr},   // 31 April
        {(46 << 9) | (4 << 5) | 1, 24 << 11, nullptr},
        {(46 << 9) | (4 << 5) | 1, 60 << 5, nullptr},
        {(46 << 9) | (4 << 5) | 1, 30, nullptr},   // 60 seconds
    };
    for (const Case &c : cases) {
        // Preset to "x" so a refused date must clear the text to "".
        char text[20] = "x";
        int64_t seconds = 0;
        if (c.iso) {
            EXPECT_EQ(oxu_dos_to_iso(c.date, c.time, text), 0);
            EXPECT_STREQ(text, c.iso);
            EXPECT_EQ(oxu_dos_to_time(c.date, c.time, &seconds), 0);
            const time_t back = static_cast<time_t>(seconds);
            std::tm fields{};
            // The seconds are read back as local time. Both helpers must treat the stored fields
            // as local time, or this text would differ from iso.
            localtime_r(&back, &fields);
            char again[32];
            std::strftime(again, sizeof again, "%Y-%m-%d %H:%M:%S", &fields);
            EXPECT_STREQ(again, c.iso);
        } else {
            EXPECT_EQ(oxu_dos_to_iso(c.date, c.time, text), -1) << c.date << " " << c.time;
            EXPECT_STREQ(text, "");
            EXPECT_EQ(oxu_dos_to_time(c.date, c.time, &seconds), -1);
        }
    }
    // 33 is month 1, day 1 of year 0, a valid date, so this -1 comes from the null out pointer
    // alone.
    EXPECT_EQ(oxu_dos_to_time(33, 0, nullptr), -1);
}

TEST(CApi, ExtractToDirFollowsTheSafeWritersRules)
{
    using testsupport::FixtureArchive;
    FixtureArchive spec;
    // The backslashes are stored as written. The extractor must turn them into '/' separators and
    // refuse a name that climbs out of the target folder.
    spec.members = {testsupport::dir_member("sub"), testsupport::file_member("sub\\a.txt", 3000),
                    testsupport::file_member("..\\evil.txt", 10), testsupport::file_member("b.bin", 70000)};
    spec.members[1].wrong_crc = false;
    // b.bin carries a wrong CRC, so its extraction reports OXU_CRC_MISMATCH.
    spec.members[3].wrong_crc = true;
    const Bytes archive = testsupport::build_fixture(spec).bytes;
    TempDir out;
    // The second run extracts into the same folder. An existing directory is accepted again, while
    // existing files come back as OXU_EXISTS and are not replaced.
    for (int run = 0; run < 2; ++run) {
        ReaderHandle h;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
        std::vector<int> results;
        const oxu_entry *e;
        while (oxu_reader_next(h.r, &e) == OXU_OK)
            results.push_back(oxu_extract_to_dir(h.r, e, out.path().c_str(), OXU_RESTORE_TIMES));
        if (run == 0)
            EXPECT_EQ(results, (std::vector<int>{OXU_OK, OXU_OK, OXU_UNSAFE_NAME, OXU_CRC_MISMATCH}));
        else
            EXPECT_EQ(results, (std::vector<int>{OXU_OK, OXU_EXISTS, OXU_UNSAFE_NAME, OXU_EXISTS}));
    }
    const auto a = testsupport::read_file(out / "sub/a.txt");
    EXPECT_TRUE(Bytes(a.begin(), a.end()) == spec.members[1].data);
    EXPECT_EQ(testsupport::read_file(out / "b.bin").size(), 70000u) << "a file failing its check is kept";
    EXPECT_FALSE(testsupport::path_exists(out.path() + "/../evil.txt"));
    struct stat st;
    // With OXU_RESTORE_TIMES, the file's modification time equals the stored DOS time converted to
    // seconds.
    ASSERT_EQ(stat((out / "sub/a.txt").c_str(), &st), 0);
    int64_t stored;
    ASSERT_EQ(oxu_dos_to_time(spec.members[1].date, spec.members[1].time, &stored), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_mtime), stored);

    // Junked paths: the file straight into the folder, directories passed over.
    TempDir flat;
    ReaderHandle h;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
    const oxu_entry *e;
    ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
    // With OXU_JUNK_PATHS, the directory entry still returns OXU_OK but creates nothing, as the
    // check on flat / "sub" confirms.
    EXPECT_EQ(oxu_extract_to_dir(h.r, e, flat.path().c_str(), OXU_JUNK_PATHS), OXU_OK);
    ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
    EXPECT_EQ(oxu_extract_to_dir(h.r, e, flat.path().c_str(), OXU_JUNK_PATHS), OXU_OK);
    EXPECT_TRUE(testsupport::path_exists(flat / "a.txt"));
    EXPECT_FALSE(testsupport::path_exists(flat / "sub"));

    // A file whose folder is not there yet: refused without OXU_MAKE_DIRS,
    // made with it (the directory entry itself is skipped here); a link on
    // the way is never followed, with or without the flag.
    TempDir deep, elsewhere;
    // The flag-0 run must come first; otherwise the folder made by OXU_MAKE_DIRS would already
    // exist and the refusal could not be tested.
    for (const int flags : {0, static_cast<int>(OXU_MAKE_DIRS)}) {
        ReaderHandle d;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &d.r), OXU_OK);
        // The stored name uses a backslash, but lookup matches the converted name with '/'.
        ASSERT_EQ(oxu_reader_find(d.r, "sub/a.txt", 9, &e), OXU_OK);
        EXPECT_EQ(oxu_extract_to_dir(d.r, e, deep.path().c_str(), flags),
                  flags ? OXU_OK : OXU_WRITE_FAILED);
    }
    const auto made = testsupport::read_file(deep / "sub/a.txt");
    EXPECT_TRUE(Bytes(made.begin(), made.end()) == spec.members[1].data);
    TempDir linked;
    // linked/sub is a symbolic link into another temporary folder. Writing through it, even with
    // OXU_MAKE_DIRS, must fail and leave that folder empty.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (linked / "sub").c_str()), 0);
    ReaderHandle l;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &l.r), OXU_OK);
    ASSERT_EQ(oxu_reader_find(l.r, "sub/a.txt", 9, &e), OXU_OK);
    EXPECT_NE(oxu_extract_to_dir(l.r, e, linked.path().c_str(), OXU_MAKE_DIRS), OXU_OK);
    EXPECT_FALSE(testsupport::path_exists(elsewhere / "a.txt"));
}

TEST(CApi, VersionAndCommentAndMethod)
{
    EXPECT_EQ(oxu_version(), static_cast<uint32_t>(OXU_VERSION));
    EXPECT_STREQ(oxu_version_string(), OXU_PROJECT_VERSION);
    const Bytes archive = sample_archive();
    ReaderHandle h;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
    const char *comment;
    size_t len;
    // oxu_reader_comment returns 0 when the archive has a comment, and 1 with a length of 0 when
    // it has none, as the plain fixture below shows.
    ASSERT_EQ(oxu_reader_comment(h.r, &comment, &len), 0);
    // rfind with position 0 tests only whether the comment begins with this text.
    EXPECT_EQ(std::string(comment, len).rfind("unoxu sample archive", 0), 0u);
    const oxu_entry *e;
    ASSERT_EQ(oxu_reader_find(h.r, "docs/words.txt", 14, &e), OXU_OK);
    const int method = oxu_entry_method(e);
    // The method must lie in the range 0 to 3.
    EXPECT_TRUE(method >= 0 && method <= 3) << method;

    testsupport::FixtureArchive spec;
    spec.members = {testsupport::file_member("x", 10)};
    const Bytes plain = testsupport::build_fixture(spec).bytes;
    ReaderHandle without;
    ASSERT_EQ(oxu_open_memory(plain.data(), plain.size(), nullptr, &without.r), OXU_OK);
    EXPECT_EQ(oxu_reader_comment(without.r, &comment, &len), 1);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(oxu_reader_next(without.r, &e), OXU_OK);
    EXPECT_EQ(oxu_entry_method(e), 0) << "the fixture stores its members";
}

}  // namespace

TEST(CApi, NamesThroughTheCFace)
{
    struct Case {
        const char *bytes;
        int encoding;
        const char *utf8;
    };
    const Case cases[] = {
        {"caf\xc3\xa9.txt", OXU_NAMES_AUTO, "caf\xc3\xa9.txt"},   // valid UTF-8 stays
        {"\x8e\x84.txt", OXU_NAMES_AUTO, "\xc3\x84\xc3\xa4.txt"},  // cp437 by default
        {"\x8e\x84.txt", OXU_NAMES_CP866, "\xd0\x9e\xd0\x94.txt"},
        {"\xc0\xe1", OXU_NAMES_CP1251, "\xd0\x90\xd0\xb1"},
    };
    for (const Case &c : cases) {
        const size_t len = std::strlen(c.bytes);
        // With a null buffer, the call only returns the number of UTF-8 bytes needed.
        const size_t need = oxu_name_to_utf8(c.bytes, len, c.encoding, nullptr, 0);
        EXPECT_EQ(need, std::strlen(c.utf8)) << c.utf8;
        std::string out(need, '\0');
        EXPECT_EQ(oxu_name_to_utf8(c.bytes, len, c.encoding, out.data(), out.size()), need);
        EXPECT_EQ(out, c.utf8);
        // A short buffer gets a prefix and the full length.
        char two[2] = {};
        EXPECT_EQ(oxu_name_to_utf8(c.bytes, len, c.encoding, two, 2), need);
        EXPECT_EQ(std::string(two, 2), std::string(c.utf8, 2));
    }
    // An unknown encoding number, or null name bytes, gives a length of 0.
    EXPECT_EQ(oxu_name_to_utf8("a", 1, 99, nullptr, 0), 0u) << "unknown encoding";
    EXPECT_EQ(oxu_name_to_utf8(nullptr, 3, OXU_NAMES_AUTO, nullptr, 0), 0u);

    // Labels are matched in the spellings shown here, and an unknown label or null gives -1.
    EXPECT_EQ(oxu_encoding_from_label("Windows_1251"), OXU_NAMES_CP1251);
    EXPECT_EQ(oxu_encoding_from_label("IBM437"), OXU_NAMES_CP437);
    EXPECT_EQ(oxu_encoding_from_label("latin-9"), -1);
    EXPECT_EQ(oxu_encoding_from_label(nullptr), -1);
    EXPECT_STREQ(oxu_encoding_label(OXU_NAMES_CP866), "cp866");
    // An unknown encoding number gives an empty label.
    EXPECT_STREQ(oxu_encoding_label(42), "");

    oxu_name_detector *detector = oxu_name_detector_new();
    ASSERT_NE(detector, nullptr);
    // A detector that has seen no names answers CP437.
    EXPECT_EQ(oxu_name_detector_result(detector), OXU_NAMES_CP437) << "nothing seen yet";
    // Three names in a single-byte encoding are fed in; together they must make the detector
    // choose CP866.
    for (const char *name : {"\x8f\xe0\xa8\xa2\xa5\xe2.txt", "\x8c\xa8\xe0.doc", "\x92\xa5\xe1\xe2"})
        oxu_name_detector_add(detector, name, std::strlen(name));
    EXPECT_EQ(oxu_name_detector_result(detector), OXU_NAMES_CP866);
    oxu_name_detector_free(detector);
    // Freeing a null detector must be accepted.
    oxu_name_detector_free(nullptr);
}

namespace {

struct Reports {
    // Each reported entry's name and status, in report order.
    std::vector<std::pair<std::string, int>> seen;  // entry name, status
    oxu_reader *reader = nullptr;
    // Overwritten on every report with the result of a nested oxu_reader_next, which must be
    // OXU_REENTERED.
    int nested = 1;           // what a call into the reader from the report gave
    bool close_after_first = false;
};

// Report callback for oxu_extract_all_to_dir; ctx must point to a Reports. It records the entry,
// tries to advance the busy reader and, if asked, closes the reader after the first report.
void note_report(void *ctx, const oxu_entry *entry, int status)
{
    auto &reports = *static_cast<Reports *>(ctx);
    size_t len;
    const char *name = oxu_entry_name(entry, &len);
    reports.seen.emplace_back(std::string(name, len), status);
    const oxu_entry *next;
    reports.nested = oxu_reader_next(reports.reader, &next);
    if (reports.close_after_first)
        oxu_reader_close(reports.reader);
}

}  // namespace

TEST(CApi, ExtractAllToDirWritesEveryEntryAndReportsEach)
{
    testsupport::FixtureArchive spec;
    spec.members = {testsupport::dir_member("top"), testsupport::file_member("top\\a.txt", 3000),
                    testsupport::file_member("..\\evil.txt", 10), testsupport::file_member("b.bin", 70000),
                    testsupport::file_member("top\\deep\\c.txt", 500)};
    spec.members[0].date = (30 << 9) | (6 << 5) | 15;  // 15 June 2010
    spec.members[3].wrong_crc = true;
    const Bytes archive = testsupport::build_fixture(spec).bytes;
    TempDir out;
    using Seen = std::vector<std::pair<std::string, int>>;
    for (int run = 0; run < 2; ++run) {
        ReaderHandle h;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
        const oxu_entry *e;
        ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);  // the walk starts from the first all the same
        Reports reports;
        reports.reader = h.r;
        const int result =
            oxu_extract_all_to_dir(h.r, out.path().c_str(), OXU_RESTORE_TIMES | OXU_MAKE_DIRS, note_report, &reports);
        if (run == 0) {
            // Every entry is reported in archive order with its converted name, and the walk goes
            // on past failures.
            EXPECT_EQ(reports.seen, (Seen{{"top", OXU_OK}, {"top/a.txt", OXU_OK},
                                          {"../evil.txt", OXU_UNSAFE_NAME}, {"b.bin", OXU_CRC_MISMATCH},
                                          {"top/deep/c.txt", OXU_OK}}));
            EXPECT_EQ(result, OXU_UNSAFE_NAME) << "the first failure";
            // The error text names the entry that caused the returned failure.
            EXPECT_NE(std::string(oxu_reader_error(h.r)).find("evil"), std::string::npos)
                << oxu_reader_error(h.r);
        } else {
            // On the second run, the first failure in order is top/a.txt's OXU_EXISTS, ahead of
            // the unsafe name, so OXU_EXISTS is returned.
            EXPECT_EQ(reports.seen, (Seen{{"top", OXU_OK}, {"top/a.txt", OXU_EXISTS},
                                          {"../evil.txt", OXU_UNSAFE_NAME}, {"b.bin", OXU_EXISTS},
                                          {"top/deep/c.txt", OXU_EXISTS}}));
            EXPECT_EQ(result, OXU_EXISTS);
        }
        EXPECT_EQ(reports.nested, OXU_REENTERED);
        // The cursor stands at the end afterwards, whatever it was before the call.
        EXPECT_EQ(oxu_reader_next(h.r, &e), OXU_END) << "the reader stands after its last entry";
    }
    const auto c = testsupport::read_file(out / "top/deep/c.txt");
    EXPECT_TRUE(Bytes(c.begin(), c.end()) == spec.members[4].data);
    EXPECT_EQ(testsupport::read_file(out / "b.bin").size(), 70000u) << "a file failing its check is kept";
    EXPECT_FALSE(testsupport::path_exists(out.path() + "/../evil.txt"));
    // The directory keeps its stored time although files were made in it
    // after its entry.
    struct stat st;
    // Files were written into top after its entry, which would change the folder's time. The
    // stored time must therefore be set only once its contents are written.
    ASSERT_EQ(stat((out / "top").c_str(), &st), 0);
    int64_t stored;
    ASSERT_EQ(oxu_dos_to_time(spec.members[0].date, spec.members[0].time, &stored), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_mtime), stored);

    // Closing the reader from the report ends the walk there.
    TempDir other;
    Reports closing;
    closing.close_after_first = true;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &closing.reader), OXU_OK);
    // Closing inside the first report stops the walk with OXU_OK. Only the directory entry was
    // reported, and a.txt was never written.
    EXPECT_EQ(oxu_extract_all_to_dir(closing.reader, other.path().c_str(), 0, note_report, &closing), OXU_OK);
    EXPECT_EQ(closing.seen.size(), 1u);
    EXPECT_FALSE(testsupport::path_exists(other / "top/a.txt"));

    // Without a report and into a folder that is not there.
    ReaderHandle h;
    ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
    // A missing destination folder fails the whole call with OXU_WRITE_FAILED, and a null folder
    // is an invalid argument.
    EXPECT_EQ(oxu_extract_all_to_dir(h.r, (other / "missing").c_str(), 0, nullptr, nullptr), OXU_WRITE_FAILED);
    EXPECT_EQ(oxu_extract_all_to_dir(h.r, nullptr, 0, nullptr, nullptr), OXU_INVALID_ARGUMENT);
}

// Groups non-empty file entries by the position of their unit. Every entry of a unit must give the
// same sizes, units must not overlap or run past the file, and each unit must unpack to at least
// its members plus their headers.
TEST(CApi, EntryUnitsTileTheArchiveAndHoldTheirMembers)
{
    std::vector<Bytes> archives{sample_archive()};
    for (uint32_t seed : {3u, 11u})
        archives.push_back(testsupport::make_soak_archive(seed).result.bytes);
    for (const Bytes &archive : archives) {
        ReaderHandle h;
        ASSERT_EQ(oxu_open_memory(archive.data(), archive.size(), nullptr, &h.r), OXU_OK);
        struct Unit {
            uint64_t packed, unpacked, members_bytes;
        };
        std::map<uint64_t, Unit> units;
        const oxu_entry *e;
        while (oxu_reader_next(h.r, &e) == OXU_OK) {
            // Directories and empty members are skipped; only the other entries are queried for a
            // unit.
            if (oxu_entry_is_dir(e) || oxu_entry_size(e) == 0)
                continue;
            uint64_t position, packed, unpacked;
            ASSERT_EQ(oxu_entry_unit(e, &position, &packed, &unpacked), 0);
            uint64_t alone = 0;
            // Passing both counts as null asks for the position alone.
            ASSERT_EQ(oxu_entry_unit(e, &alone, nullptr, nullptr), 0);
            EXPECT_EQ(alone, position) << "the position alone, read from nothing";
            // Keyed by position. Later members of the same unit only add their bytes, after
            // checking that they report the same sizes.
            auto [it, added] = units.emplace(position, Unit{packed, unpacked, 0});
            EXPECT_EQ(it->second.packed, packed) << "one unit, one answer";
            EXPECT_EQ(it->second.unpacked, unpacked);
            // Each member counts its size plus an 11-byte member header.
            it->second.members_bytes += oxu_entry_size(e) + 11;  // with its member header
        }
        ASSERT_FALSE(units.empty());
        uint64_t end = 0;
        // The map iterates in position order, so comparing each unit with the previous unit's end
        // detects any overlap.
        for (const auto &[position, unit] : units) {
            EXPECT_GE(position, end) << "units do not overlap";
            EXPECT_GT(unit.packed, 0u);
            EXPECT_GE(unit.unpacked, unit.members_bytes) << "a unit decodes to at least its members";
            end = position + unit.packed;
            EXPECT_LE(end, archive.size());
        }
    }
    uint64_t a, b, c;
    // A null entry returns -1.
    EXPECT_EQ(oxu_entry_unit(nullptr, &a, &b, &c), -1);
    // A stub in front moves every position by its length.
    testsupport::FixtureArchive spec;
    // The stub is 100 bytes of 'M' placed before the archive.
    spec.stub.assign(100, 'M');
    spec.members = {testsupport::file_member("x", 5000)};
    const Bytes stubbed = testsupport::build_fixture(spec).bytes;
    spec.stub.clear();
    const Bytes plain = testsupport::build_fixture(spec).bytes;
    uint64_t at[2];
    for (int i = 0; i < 2; ++i) {
        const Bytes &bytes = i ? stubbed : plain;
        ReaderHandle h;
        ASSERT_EQ(oxu_open_memory(bytes.data(), bytes.size(), nullptr, &h.r), OXU_OK);
        const oxu_entry *e;
        ASSERT_EQ(oxu_reader_next(h.r, &e), OXU_OK);
        ASSERT_EQ(oxu_entry_unit(e, &at[i], &b, &c), 0);
        // One member of 5000 bytes plus its 11-byte header gives 5011.
        EXPECT_EQ(c, 5000u + 11);
        // Asking for only one of the two counts is refused with -1.
        EXPECT_EQ(oxu_entry_unit(e, &a, &b, nullptr), -1) << "both counts or neither";
    }
    // The only difference between the two archives is the 100-byte stub, so the unit's position
    // must move by exactly 100.
    EXPECT_EQ(at[1], at[0] + 100);
}
