// SPDX-License-Identifier: MIT
// oxu::Reader: opening an archive from a path, a descriptor, memory or a
// read function, the entries one at a time, and the extraction of a member
// into a sink or pulled by a MemberReader, on top of the reader core (one
// archive stream, one bit reader, the directory cursor and the unit
// decoder).  Failures keep their codes; the reason that the failure site
// recorded becomes, with what was being read and where, the description in
// the core's detail.  Every entry point catches what could be thrown inside
// (out of memory) and refuses calls made from inside the reader's own
// operations (the busy flag).  A failure after the input reported a read
// error is a read error (unless the options ask for the short read's own
// code), since what the short read looked like says nothing.
#include "oxu/reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "archive/header.h"
#include "archive/reader_core.h"
#include "archive/engine_start.h"
#include "common/errors.h"
#include "decode/member_cursor.h"
#include "io/callback_input.h"
#include "parallel/engine.h"

namespace oxu {

struct Reader::State : ReaderCore {
    State(std::shared_ptr<const Input> in, const ReaderOptions &reader_options)
        : ReaderCore(in, reader_options), input(std::move(in)) {}
    std::shared_ptr<const Input> input;
    // Decoding ahead on worker threads, started by the first extraction
    // when the options ask for more than one thread.
    std::unique_ptr<ParallelEngine> engine;
    bool engine_tried = false;
    // An operation is running (a Sink may be called) or a MemberReader is
    // open: calls into the reader are refused meanwhile.
    bool busy = false;
    // The input's count of read errors when the reader was made: a failure
    // after it moved may come from the bytes that could not be read, also
    // when the read itself happened during an earlier call (read ahead).
    uint64_t read_errors_before = input->read_errors();
};

namespace {

// Sets the core's detail for a failure with `code`: `context` (what was
// being read, naming `context_position` if any), then the reason recorded at
// the failure site, then the position the site found it at when that is
// not the context's.  A failure without a recorded reason gets the status
// text.  Failure path only.
void describe(ReaderCore &core, int code, const std::string &context,
              uint64_t context_position = FaultRecorder::no_position)
{
    const FaultRecorder &faults = core.faults;
    const bool recorded = faults.holds(code);
    std::string text = context;
    if (!text.empty())
        text += ": ";
    text += recorded ? faults.reason() : status_text(static_cast<Status>(code));
    const uint64_t position = recorded ? faults.position() : FaultRecorder::no_position;
    if (position != FaultRecorder::no_position && position != context_position) {
        text += " (at file position ";
        text += std::to_string(position);
        text += ")";
    }
    core.detail = std::move(text);
    core.detail_position = position != FaultRecorder::no_position ? position : context_position;
}

std::string block_context(const char *what, uint64_t position)
{
    return std::string(what) + " at file position " + std::to_string(position);
}

void clear_detail(ReaderCore &core)
{
    core.faults.clear();
    core.detail.clear();
    core.detail_position = FaultRecorder::no_position;
}

// Marks the reader busy for the length of one operation.
class BusyScope {
public:
    explicit BusyScope(Reader::State &core) : core_(core) { core_.busy = true; }
    ~BusyScope() { core_.busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    Reader::State &core_;
};

// The refusal of a call made while the reader is busy.  The detail is left
// alone: it belongs to the operation in progress.
Status refuse_reentry()
{
    return Status::reentered;
}

// When the input reported a read error since `errors_before` (the count
// when the reader was made), turns the failure `status` into a read error
// with the system's reason.
Status read_error_or(Reader::State &core, uint64_t errors_before, Status status)
{
    if (!core.options.report_read_errors || core.input->read_errors() == errors_before)
        return status;
    const int error = core.input->last_read_errno();
    const int64_t position = core.input->last_read_error_position();
    core.detail = "read error";
    if (position >= 0)
        core.detail += " at file position " + std::to_string(position);
    core.detail += ": ";
    core.detail += std::strerror(error);
    core.detail_position = position >= 0 ? static_cast<uint64_t>(position) : UINT64_MAX;
    return Status::read_error;
}

Status out_of_memory(Reader::State &core)
{
    try {
        core.detail = "out of memory";
    } catch (...) {
    }
    core.detail_position = UINT64_MAX;
    return Status::no_memory;
}

// A caller's Sink, kept from throwing into the decoder: an exception counts
// as a refusal of the bytes.
class GuardedSink : public Sink {
public:
    explicit GuardedSink(Sink &sink) : sink_(sink) {}
    bool write(const uint8_t *data, size_t size) override
    {
        try {
            return sink_.write(data, size);
        } catch (...) {
            threw = true;
            return false;
        }
    }
    bool threw = false;

private:
    Sink &sink_;
};

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::~Reader() = default;  // (a Reader whose state went to another by rewind() holds none)

// Makes readers: the one place that may call the private constructor.
class ReaderFactory {
public:
    // Reads the header and the comment of a fresh reader over `input`.
    static OpenResult open_input(std::shared_ptr<const Input> input, const ReaderOptions &options);
    static OpenResult open_input_guarded(std::shared_ptr<const Input> input,
                                         const ReaderOptions &options);
};

OpenResult ReaderFactory::open_input(std::shared_ptr<const Input> input,
                                     const ReaderOptions &options)
{
    OpenResult opened;
    std::unique_ptr<Reader::State> state(new (std::nothrow) Reader::State(std::move(input), options));
    if (!state) {
        opened.status = Status::no_memory;
        opened.detail = "no memory for the reader";
        return opened;
    }
    const int result = open_archive(*state);
    if (result < 0) {
        describe(*state, result, "");
        opened.status = read_error_or(*state, state->read_errors_before, static_cast<Status>(result));
        opened.detail = state->detail;
        opened.detail_position = state->detail_position;
        return opened;
    }
    opened.reader.reset(new (std::nothrow) Reader(std::move(state)));
    if (!opened.reader) {
        opened.status = Status::no_memory;
        opened.detail = "no memory for the reader";
    }
    return opened;
}

OpenResult ReaderFactory::open_input_guarded(std::shared_ptr<const Input> input,
                                             const ReaderOptions &options)
{
    try {
        return open_input(std::move(input), options);
    } catch (const std::bad_alloc &) {
        OpenResult opened;
        opened.status = Status::no_memory;
        return opened;
    } catch (...) {
        // Thrown by the caller's on_comment.
        OpenResult opened;
        opened.status = Status::invalid_argument;
        return opened;
    }
}

namespace {

OpenResult open_failure(Status status, const char *what, const std::string &more = {})
{
    OpenResult opened;
    opened.status = status;
    try {
        opened.detail = what;
        opened.detail += more;
    } catch (...) {
        opened.status = Status::no_memory;
    }
    return opened;
}

}  // namespace

OpenResult Reader::open_path(const std::string &path, const ReaderOptions &options)
{
    std::string error;
    platform::Handle file = platform::open_for_reading(path, error);
    if (!file.valid())
        return open_failure(Status::open_failed, "", error);
    try {
        return ReaderFactory::open_input_guarded(Input::from_file(std::move(file)), options);
    } catch (...) {
        return open_failure(Status::no_memory, "no memory for the reader");
    }
}

OpenResult Reader::open_fd(int fd, const ReaderOptions &options)
{
    if (fd < 0)
        return open_failure(Status::invalid_argument, "negative file descriptor");
    std::string error;
    platform::Handle own = platform::duplicate_descriptor(fd, error);
    if (!own.valid())
        return open_failure(Status::open_failed, "", error);
    try {
        return ReaderFactory::open_input_guarded(Input::from_file(std::move(own)), options);
    } catch (...) {
        return open_failure(Status::no_memory, "no memory for the reader");
    }
}

OpenResult Reader::open_memory(const void *data, size_t size, const ReaderOptions &options)
{
    if (!data && size != 0)
        return open_failure(Status::invalid_argument, "null data");
    static const uint8_t empty = 0;
    const uint8_t *bytes = data ? static_cast<const uint8_t *>(data) : &empty;
    try {
        return ReaderFactory::open_input_guarded(Input::from_memory(bytes, size), options);
    } catch (...) {
        return open_failure(Status::no_memory, "no memory for the reader");
    }
}

OpenResult Reader::open_callbacks(std::function<int64_t(uint64_t, void *, size_t)> read_at,
                                  uint64_t size, const ReaderOptions &options)
{
    if (!read_at)
        return open_failure(Status::invalid_argument, "no read function");
    if (size > static_cast<uint64_t>(INT64_MAX))
        return open_failure(Status::invalid_argument, "input size out of range");
    try {
        auto source = std::make_unique<CallbackSource>(std::move(read_at));
        return ReaderFactory::open_input_guarded(
            Input::from_source(std::move(source), static_cast<int64_t>(size)), options);
    } catch (...) {
        return open_failure(Status::no_memory, "no memory for the reader");
    }
}

OpenResult Reader::open_same() const
{
    try {
        ReaderOptions options = state_->options;
        options.on_comment = nullptr;  // the comment was shown once already
        return ReaderFactory::open_input_guarded(state_->input, options);
    } catch (...) {
        return open_failure(Status::no_memory, "no memory for the reader");
    }
}

const ArchiveInfo &Reader::info() const { return state_->info; }
bool Reader::has_comment() const { return state_->has_comment; }
const std::string &Reader::comment() const { return state_->comment; }
const std::string &Reader::detail() const { return state_->detail; }
uint64_t Reader::detail_position() const { return state_->detail_position; }
const ReaderOptions &Reader::options() const { return state_->options; }

Status Reader::next_entry(Entry &entry)
{
    State &core = *state_;
    if (core.busy)
        return refuse_reentry();
    if (core.directory_failure != 0)
        return static_cast<Status>(core.directory_failure);
    clear_detail(core);
    if (core.entries_read >= core.info.entry_count)
        return Status::end;
    try {
        const int result = core.directory.get_dir_entry(entry);
        if (result < 0) {
            describe(core, result,
                     "directory entry " + std::to_string(core.entries_read) + ", " +
                         block_context("block", core.directory.blockfpos),
                     core.directory.blockfpos);
            const Status status =
                read_error_or(core, core.read_errors_before, static_cast<Status>(result));
            core.directory_failure = static_cast<int>(status);
            return status;
        }
    } catch (...) {
        core.directory_failure = err::no_memory;
        return out_of_memory(core);
    }
    entry.index = core.entries_read++;
    return Status::ok;
}

Status Reader::rewind()
{
    if (state_->busy)
        return refuse_reentry();
    // A fresh core over the same input, as open_same makes: the directory
    // and the unit decoder share the stream, the bit reader and the region
    // list, so starting both afresh is what walks the directory exactly as
    // the first time.
    OpenResult fresh = open_same();
    if (!fresh.reader) {
        try {
            state_->detail = fresh.detail;
        } catch (...) {
        }
        state_->detail_position = UINT64_MAX;
        return fresh.status;
    }
    try {
        fresh.reader->state_->options.on_comment = state_->options.on_comment;
    } catch (...) {
        return out_of_memory(*state_);
    }
    state_ = std::move(fresh.reader->state_);
    return Status::ok;
}

Status Reader::find(const std::string &name, Entry &entry)
{
    if (state_->busy)
        return refuse_reentry();
    const uint32_t started_at = state_->entries_read;
    try {
        Entry candidate;
        // From here to the end, then from the first entry up to here.  (A
        // rewind replaces the state: it is looked up afresh each time.)
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                if (started_at == 0)
                    break;
                const Status rewound = rewind();
                if (rewound != Status::ok)
                    return rewound;
            }
            const uint32_t stop = pass == 0 ? state_->info.entry_count : started_at;
            while (state_->entries_read < stop) {
                const Status status = next_entry(candidate);
                if (status != Status::ok)
                    return status;
                if (candidate.name == name) {
                    entry = std::move(candidate);
                    return Status::ok;
                }
            }
        }
        state_->detail = "no entry named \"" + name + "\"";
        state_->detail_position = UINT64_MAX;
    } catch (...) {
        return out_of_memory(*state_);
    }
    return Status::not_found;
}

namespace {

// Starts the worker threads once, when the options ask for more than one.
// When that cannot be done (no thread, no memory) the reader decodes on its
// own, which gives the same result.
void ensure_engine(Reader::State &core)
{
    if (core.engine_tried)
        return;
    core.engine_tried = true;
    try {
        core.engine = start_engine(core, core.input, effective_threads(core.options.threads));
    } catch (...) {
        core.engine.reset();
    }
}

// The status and detail of a failed member extraction.
Status member_failure(Reader::State &core, int code, uint64_t errors_before, bool sink_threw)
{
    try {
        if (code == err::write_failed) {
            core.faults.fail(code, sink_threw ? "the sink threw an exception after %llu bytes"
                                              : "the sink refused the member's bytes after %llu of them",
                             static_cast<unsigned long long>(core.unit.output.written));
            describe(core, code, "");
            return Status::write_failed;
        }
        if (code == err::no_memory) {
            describe(core, code, "");
            return Status::no_memory;
        }
        // Decoders leave the bit reader where they stopped: the place of a
        // reason recorded without one.
        core.faults.locate(static_cast<uint64_t>(core.bits.position()));
        const uint64_t block = static_cast<uint64_t>(core.unit.state().blockfpos);
        describe(core, code, block_context("block", block), block);
    } catch (...) {
        return out_of_memory(core);
    }
    return read_error_or(core, errors_before, static_cast<Status>(code));
}

// The result of a member whose bytes all came out: a clean one stays ok;
// one cut short or failing its check is a read error when the input
// reported one meanwhile.
Status member_outcome(Reader::State &core, const Entry &entry, ExtractResult &result,
                      bool ran_out, uint64_t errors_before)
{
    result.crc = core.unit.output.crc;
    result.crc_ok = result.crc == entry.crc;
    result.unit_ran_out = ran_out;
    clear_detail(core);
    if (result.crc_ok && !ran_out)
        return Status::ok;
    return read_error_or(core, errors_before, Status::ok);
}

}  // namespace

Status Reader::extract(const Entry &entry, Sink &sink, ExtractResult &result)
{
    State &core = *state_;
    if (core.busy)
        return refuse_reentry();
    result = ExtractResult{};
    clear_detail(core);
    BusyScope busy(core);
    ensure_engine(core);
    const uint64_t errors_before = core.read_errors_before;
    GuardedSink guarded(sink);
    bool ran_out = false;
    int code;
    try {
        code = core.unit.decomp(guarded, entry.unitpos, entry.offset, entry.size, entry.attrib,
                                &ran_out);
    } catch (...) {
        code = err::no_memory;
    }
    result.written = core.unit.output.written;
    if (code < 0)
        return member_failure(core, code, errors_before, guarded.threw);
    return member_outcome(core, entry, result, ran_out, errors_before);
}

Status Reader::unit_blocks(uint32_t unitpos, std::vector<BlockInfo> &blocks,
                           size_t max_blocks) const
{
    blocks.clear();
    if (max_blocks == 0)
        return Status::invalid_argument;
    const Input &input = *state_->input;
    const int64_t size = input.size();
    uint32_t position = state_->geometry.exesize + unitpos + unit_header_skip;
    try {
        while (blocks.size() < max_blocks && static_cast<int64_t>(position) < size) {
            uint8_t header[6];
            if (input.read_at(position, header, sizeof header) != sizeof header)
                return blocks.empty() ? Status::unexpected_eof : Status::ok;
            const BlockHeaderFields fields = peek_block_header(header);
            BlockInfo block;
            block.position = position;
            block.method = static_cast<uint8_t>(fields.method);
            block.last = fields.last;
            block.size = fields.blocklen;
            block.next = fields.nextpos;
            blocks.push_back(block);
            const uint32_t next = position + block.next;
            if (block.last || block.method > method_lz_alt || next <= position)
                break;
            position = next;
        }
    } catch (...) {
        return Status::no_memory;
    }
    return Status::ok;
}

// ---- Pull-style reading ----------------------------------------------------

namespace {

// Takes what one step of the member's cursor hands out: straight into the
// caller's buffer while it has room (`room` bytes at `direct`), the rest
// kept for read() to pass on in the caller's later portions.
class PendingBytes : public Sink {
public:
    bool write(const uint8_t *data, size_t size) override
    {
        const size_t now = std::min(size, room);
        if (now > 0) {
            std::memcpy(direct, data, now);
            direct += now;
            room -= now;
            delivered += now;
        }
        try {
            bytes.insert(bytes.end(), data + now, data + size);
            return true;
        } catch (...) {
            out_of_memory = true;
            return false;
        }
    }
    uint8_t *direct = nullptr;     // the caller's buffer, where the next byte goes
    size_t room = 0;               // bytes that still fit there
    size_t delivered = 0;          // bytes put there during the step
    std::vector<uint8_t> bytes;    // what did not fit
    size_t taken = 0;              // of bytes, passed on already
    bool out_of_memory = false;
};

}  // namespace

struct MemberReader::State {
    State(Reader::State &reader_core, const Entry &member)
        : core(reader_core), entry(member), errors_before(core.read_errors_before),
          cursor(core.unit, pending, entry.unitpos, entry.offset, entry.size, entry.attrib)
    {
    }
    Reader::State &core;
    Entry entry;
    uint64_t errors_before;
    PendingBytes pending;
    MemberCursor cursor;
    ExtractResult result;
    bool done = false;           // the cursor has finished (all bytes may not be passed on yet)
    Status final = Status::ok;   // the outcome to report once the pending bytes are passed on
};

MemberReader::MemberReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

MemberReader::~MemberReader()
{
    state_->core.busy = false;
}

const ExtractResult &MemberReader::result() const { return state_->result; }

Status MemberReader::read(void *buffer, size_t size, size_t &got)
{
    State &member = *state_;
    got = 0;
    if (!buffer && size != 0)
        return Status::invalid_argument;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    while (got < size) {
        PendingBytes &pending = member.pending;
        if (pending.taken < pending.bytes.size()) {
            const size_t take = std::min(size - got, pending.bytes.size() - pending.taken);
            std::memcpy(out + got, pending.bytes.data() + pending.taken, take);
            pending.taken += take;
            got += take;
            continue;
        }
        if (member.done)
            break;
        pending.bytes.clear();
        pending.taken = 0;
        pending.direct = out + got;
        pending.room = size - got;
        pending.delivered = 0;
        int code;
        try {
            code = member.cursor.step();
        } catch (...) {
            code = err::no_memory;
        }
        got += pending.delivered;
        pending.room = 0;
        if (code == 0)
            continue;
        member.done = true;
        Reader::State &core = member.core;
        member.result.written = core.unit.output.written;
        if (code < 0) {
            if (code == err::write_failed && pending.out_of_memory)
                code = err::no_memory;
            member.final = member_failure(core, code, member.errors_before, false);
        } else {
            member.final = member_outcome(core, member.entry, member.result,
                                          member.cursor.ran_out(), member.errors_before);
        }
    }
    if (got == 0 && member.done && member.pending.taken >= member.pending.bytes.size())
        return member.final;
    return Status::ok;
}

Status Reader::open_member(const Entry &entry, std::unique_ptr<MemberReader> &member)
{
    member.reset();
    State &core = *state_;
    if (core.busy)
        return refuse_reentry();
    clear_detail(core);
    try {
        ensure_engine(core);
        auto state = std::make_unique<MemberReader::State>(core, entry);
        member.reset(new MemberReader(std::move(state)));
    } catch (...) {
        member.reset();
        return out_of_memory(core);
    }
    core.busy = true;
    return Status::ok;
}

}  // namespace oxu
