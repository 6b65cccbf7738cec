// SPDX-License-Identifier: MIT
// liboxu: reading OXU archives.  The public interface of the reader library.
//
// A Reader owns one open archive: its input (a file, a descriptor or bytes
// in memory), the archive stream and bit reader through which every
// structure is read, the directory cursor and the decoder of the
// compression unit in progress.  Entries come one at a time in directory
// order, validated exactly as the unoxu program validates them; extracting
// them in that order decodes a unit shared by consecutive members once.
//
// Nothing in the library prints, exits or touches the file system other
// than reading the archive (the disk writer of oxu/extract.h excepted).
// Failures are Status codes; detail() adds what was found and where.
//
// Threads: a Reader is used by one thread at a time.  Different Readers
// share nothing mutable and may be used at the same time on different
// threads, also Readers over the same input made with open_same().
//
// Re-entrance: a Sink, or any other function the library calls, must not
// call back into the Reader it was called from (nor destroy it): such a
// call is refused with Status::reentered, and the running operation goes
// on unharmed.  The same holds while a MemberReader is open on the Reader.
//
// Exceptions: none leaves the library.  Out of memory is Status::no_memory;
// an exception thrown by a caller's Sink counts as its refusal
// (Status::write_failed), one thrown by a read function as a read error.
//
// oxu.h is the same library as a C interface, for C and for the languages
// that bind to C.
//
// Example (error handling shortened):
//
//     oxu::OpenResult opened = oxu::Reader::open_path("a.oxu");
//     if (!opened.reader) { /* opened.status, opened.detail */ }
//     oxu::Reader &reader = *opened.reader;
//     oxu::Entry entry;
//     while (reader.next_entry(entry) == oxu::Status::ok) {
//         if (entry.is_directory()) continue;
//         MySink sink;                        // derived from oxu::Sink
//         oxu::ExtractResult result;
//         if (reader.extract(entry, sink, result) != oxu::Status::ok) break;
//         if (!result.crc_ok) { /* damaged member */ }
//     }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oxu/export.h"

namespace oxu {

// The result of every operation that can fail.  The negative values are
// the format's failure codes, unchanged; the library adds its own below
// them.  ok and end are the two non-failures.
enum class Status : int {
    ok = 0,
    end = 1,                // next_entry: every announced entry has been handed out
    too_new = -1,           // an entry needs a newer reader (Entry::version says which)
    not_archive = -2,       // no archive signature, or a file too short to hold one
    damaged = -3,           // a failed header check, or invalid compressed data
    dir_damaged = -4,       // an invalid directory block or entry record
    unexpected_eof = -5,    // a structure runs past the end of the file
    write_failed = -6,      // the caller's Sink refused bytes (Sink::write returned false)
    enciphered = -7,        // the archive is enciphered: not supported
    multivolume = -8,       // the archive spans several volumes: not supported
    no_memory = -10,        // an allocation failed
    open_failed = -20,      // the input could not be opened or is a directory
    invalid_argument = -21, // a null pointer, or a call the Reader's state does not allow
    read_error = -22,       // reading the input failed (detail() gives the system's reason)
    crc_mismatch = -23,     // (C interface) a member failed its CRC-32 check or was cut short
    not_found = -24,        // find(): no entry of that name
    reentered = -25,        // a call from inside the Reader's own callback, or during an open member
    unsafe_name = -26,      // (C interface) the disk writer refused a name
    exists = -27            // (C interface) something already stands at the output name
};

// A short English description of a status ("archive is damaged"), for
// callers without messages of their own.  Never null; static storage.
OXU_CXX_API const char *status_text(Status status);

// Settings of a Reader.
struct ReaderOptions {
    // Threads that decode while extract() runs: 1 (the default) decodes on
    // the calling thread and starts none; N > 1 adds N - 1 worker threads,
    // started by the first extract(), that decode compression units and
    // block-sorted blocks ahead of the member being extracted; 0 means as
    // many as the CPUs the process may run on.  The setting changes nothing
    // but the speed: every member's bytes, every result and every failure
    // are those of the one-thread walk, and the calling thread alone calls
    // the Sink.  Memory stays within 10 MiB per thread, and 16 MiB more
    // once members are extracted out of directory order (checkpoints of
    // the units, so that a member is not decoded from its unit's start).
    unsigned threads = 1;

    // Called during open, on the opening thread, with the archive comment
    // as soon as it has been read and checked (before the rest of the
    // checks, so that a caller can show it even when the open then fails,
    // as the unoxu program does).  May be empty (no call).
    std::function<void(const std::string &comment)> on_comment;

    // A failed read of the input (a disk's EIO, a read function's negative
    // result) is reported as Status::read_error with the system's reason in
    // detail().  False reports what the short read looks like instead (the
    // end of the file: unexpected_eof, damaged ...), as the unoxu program
    // must.
    bool report_read_errors = true;

    // Room for settings of later minor versions, so that the structure keeps
    // its size and a program built against this version passes zeros there:
    // leave it alone.
    uint64_t reserved[4] = {};
};

// One directory entry, every stored field raw.  The strings hold bytes,
// which need not be valid text in any encoding.
struct Entry {
    uint16_t version = 0;     // reader version needed: major in bits 8..11, minor in 0..7
    uint32_t unitpos = 0;     // position of the member's compression unit, from the archive start
    uint8_t commentlen = 0;   // stored bytes of the entry comment
    uint8_t attrib = 0;       // bit 0 directory, bit 1/2 call translation with 2/4-byte operands
    uint32_t offset = 0;      // offset of the member's header in its unit's decoded stream
    uint32_t size = 0;        // the member's size in bytes
    uint32_t crc = 0;         // stored CRC-32 of the member's bytes
    uint16_t extralen = 0;    // stored bytes of the extra field
    uint16_t namelen = 0;     // stored bytes of the name
    uint16_t time = 0;        // modification time: hour 11..15, minute 5..10, seconds/2 0..4
    uint16_t date = 0;        // modification date: year-1980 9..15, month 5..8, day 0..4
    uint16_t check = 0;       // stored 16-bit check of the record (already verified)

    std::string raw_name;     // the namelen stored bytes, as they are
    std::string name;         // the name up to its first NUL byte, every backslash turned into '/'
    std::string comment;      // the entry comment up to its first NUL byte
    std::string extra;        // the extralen bytes of the extra field

    uint64_t record_position = 0;  // file position of the directory block holding the record
    uint32_t index = 0;            // 0-based position of the entry in the directory

    bool is_directory() const { return attrib & 1; }
    // Call-translation mode: 0 none, 2 or 4 (operand width in bytes).
    int call_translation() const { return (attrib & 2) ? 2 : (attrib & 4) ? 4 : 0; }
};

// Receives a member's bytes, in order.  write() returns false to refuse
// them: extract() then stops at once with Status::write_failed.  The data
// pointer is valid only during the call.
class OXU_CXX_API Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const uint8_t *data, size_t size) = 0;
};

// A Sink that calls a function (for example a lambda).
class FunctionSink : public Sink {
public:
    explicit FunctionSink(std::function<bool(const uint8_t *, size_t)> write_function)
        : write_function_(std::move(write_function)) {}
    bool write(const uint8_t *data, size_t size) override { return write_function_(data, size); }

private:
    std::function<bool(const uint8_t *, size_t)> write_function_;
};

// The outcome of an extraction that returned Status::ok.
struct ExtractResult {
    uint32_t crc = 0;         // CRC-32 of the bytes written (0 for an empty member); when the
                              // unit ran out, the running register, as the program compares it
    bool crc_ok = false;      // crc equals the entry's stored CRC-32
    bool unit_ran_out = false;  // the unit ended before the member did: fewer bytes than its size
    uint64_t written = 0;     // bytes handed to the Sink
    uint64_t reserved[2] = {};  // room for later minor versions' results
};

// One block header of a compression unit, as stored.
struct BlockInfo {
    uint64_t position = 0;    // file position of the block header
    uint8_t method = 0;       // 0 stored, 1 or 3 LZ, 2 block-sorting; others are invalid
    bool last = false;        // the header's last-block flag
    uint32_t size = 0;        // decoded bytes the header announces
    uint32_t next = 0;        // distance from this header to the next one
};

// The archive header's fields.
struct ArchiveInfo {
    int64_t file_size = 0;         // bytes of the input
    uint32_t start = 0;            // file position of the archive header (length of a stub)
    uint32_t directory_offset = 0; // first directory block, from the start
    uint32_t entry_count = 0;      // entries the header announces
    uint32_t comment_offset = 0;   // comment block, from the start; 0: none
    uint16_t flags = 0;            // bit 0 multiple volumes, bit 2 enciphered
};

class Reader;

// A member's bytes pulled by the caller (Reader::open_member), instead of
// pushed into a Sink.  The bytes, the result and every failure are those of
// Reader::extract for the same entry.  It holds the Reader's decoder: while
// it is open, the Reader refuses other work (Status::reentered); the Reader
// must outlive it.  Memory: at most one block's share of the member
// (about 1 MiB) is held between reads.
class OXU_CXX_API MemberReader {
public:
    ~MemberReader();  // gives the Reader back
    MemberReader(const MemberReader &) = delete;
    MemberReader &operator=(const MemberReader &) = delete;

    // Copies up to `size` of the member's next bytes to `buffer` and sets
    // `got` to their count: 0 with Status::ok at the end of the member,
    // when result() is complete.  Failures are those of extract(), each
    // reported after the bytes decoded before it; later calls repeat them.
    Status read(void *buffer, size_t size, size_t &got);

    // The outcome, complete once read() has given 0 bytes with Status::ok.
    const ExtractResult &result() const;

    struct State;

private:
    friend class Reader;
    explicit MemberReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// What an open_* call returns: the reader, or null with the failure.
struct OpenResult {
    std::unique_ptr<Reader> reader;  // null when status is not ok
    Status status = Status::ok;
    std::string detail;              // what failed and where, when status is not ok
    uint64_t detail_position = UINT64_MAX;  // file position that detail names, or UINT64_MAX
};

class OXU_CXX_API Reader {
public:
    // Opens the archive in the file at `path` (no default extension is
    // added; a directory is Status::open_failed, and so is anything but a
    // regular file or a block device: a named pipe is refused at once,
    // never waited on).  Reads and checks the
    // header, refuses multiple-volume and enciphered archives, reads the
    // comment.  An archive whose header announces no entries opens with
    // entry_count() 0, and then neither its flags nor its comment are
    // looked at.  Failures: open_failed, not_archive, unexpected_eof,
    // damaged (header or comment check), multivolume, enciphered, no_memory.
    static OpenResult open_path(const std::string &path, const ReaderOptions &options = {});

    // As open_path, on a descriptor open for reading.  The Reader takes a
    // duplicate (dup) and never moves the descriptor's file offset; the
    // caller keeps and closes `fd`.
    static OpenResult open_fd(int fd, const ReaderOptions &options = {});

    // As open_path, on `size` bytes at `data`, which are not copied: they
    // must stay unchanged until every Reader over them (open_same included)
    // is destroyed.
    static OpenResult open_memory(const void *data, size_t size,
                                  const ReaderOptions &options = {});

    // As open_path, on an input of `size` bytes read by calling
    // read_at(offset, buffer, n): it returns the bytes read (fewer than n
    // only at the end of the input) or a negative errno, which is a read
    // error.  It may be called on the library's worker threads (when
    // options.threads is not 1), by several at once, and must stay
    // callable as long as any Reader over it (open_same included) lives.
    // An exception from it counts as a read error (EIO).
    static OpenResult open_callbacks(std::function<int64_t(uint64_t, void *, size_t)> read_at,
                                     uint64_t size, const ReaderOptions &options = {});

    // A new Reader over the same input, as if just opened (its own cursor
    // and decoder; the input is shared read-only).  For decoding on several
    // threads.  Safe to call from any thread while this Reader is in use
    // elsewhere: it reads no state that next_entry or extract change.
    OpenResult open_same() const;

    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    const ArchiveInfo &info() const;
    uint32_t entry_count() const { return info().entry_count; }
    uint32_t archive_start() const { return info().start; }
    bool has_comment() const;
    // The comment's bytes (at most 4175); empty without one.
    const std::string &comment() const;

    // Hands out the next entry in directory order, validated as the unoxu
    // program does (record check, sizes; a record that needs a newer
    // reader gives Status::too_new with `entry` filled in far enough to say
    // which version).  Status::end after entry_count() entries.  Failures:
    // too_new, dir_damaged, unexpected_eof, damaged, no_memory.  After a
    // failure the directory cannot go on: every later call repeats it.
    Status next_entry(Entry &entry);

    // Walks the directory again from its first entry (the decoder's state
    // is kept).  Failures: no_memory, reentered; a directory that failed
    // may then be walked up to its failure again.
    Status rewind();

    // Looks up the entry whose name (Entry::name, '/' separators) is `name`:
    // from the entry after the last one handed out to the end, then from
    // the first; the entry found is the last handed out, so that next_entry
    // goes on behind it.  Status::not_found when none has it; the failures
    // of next_entry when the directory fails on the way.
    Status find(const std::string &name, Entry &entry);

    // Writes the member of `entry` to `sink`: decodes its unit (continuing
    // the unit in progress when the entry lies further on in it, as for
    // entries extracted in directory order; restarting it otherwise),
    // undoes call translation and computes the CRC-32.  Status::ok also
    // when the unit ran out early or the CRC differs: `result` says so.
    // Failures: damaged, write_failed (the sink refused), no_memory.  A
    // failure leaves the unit state as the program leaves it (a later call
    // for the same unit reports damaged again).  Directory entries are not
    // refused: their stored size is normally 0.
    Status extract(const Entry &entry, Sink &sink, ExtractResult &result);

    // Opens the member of `entry` for pull-style reading (MemberReader).
    // Failures: reentered (a MemberReader is open already), no_memory.
    Status open_member(const Entry &entry, std::unique_ptr<MemberReader> &member);

    // The block headers of the unit at `unitpos` (an Entry's unitpos),
    // following the chain as the decoder would (until a last-block flag,
    // a next position that does not move forward or the end of the file),
    // at most `max_blocks` of them.  Reads the input only: the cursor and
    // the decoder are untouched.  Failures: unexpected_eof (the first
    // header cannot be read whole), invalid_argument (max_blocks 0).
    Status unit_blocks(uint32_t unitpos, std::vector<BlockInfo> &blocks,
                       size_t max_blocks = 65536) const;

    // What the last failure found and where, for example "block at file
    // position 4242: LZ block with no distance alphabet".  Each place that
    // rejects input names what it found, with its numbers; the position in
    // parentheses, when there is one, is where inside the block it was
    // found.  Empty after a success (and after next_entry's Status::end).
    const std::string &detail() const;

    // The file position of what the last failure found (the one detail()
    // ends with, else the structure it names), or UINT64_MAX when there is
    // none (a success, a refusing sink).
    uint64_t detail_position() const;

    const ReaderOptions &options() const;

    struct State;  // the implementation (library-internal)

private:
    friend class ReaderFactory;
    friend class MemberReader;
    explicit Reader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace oxu
