// SPDX-License-Identifier: MIT
// oxu::Reader: opening an archive from a path, a descriptor or memory, the
// entries one at a time and the extraction of a member into a sink, on top
// of the reader core (one archive stream, one bit reader, the directory
// cursor and the unit decoder).  Failures keep their codes; the reason that
// the failure site recorded becomes, with what was being read and where,
// the description in the core's detail.
#include "oxu/reader.h"

#include <new>
#include <string>

#include "archive/header.h"
#include "archive/reader_core.h"
#include "parallel/engine.h"
#include "common/errors.h"

namespace oxu {

struct Reader::State : ReaderCore {
    State(std::shared_ptr<const Input> in, const ReaderOptions &reader_options)
        : ReaderCore(in, reader_options), input(std::move(in)) {}
    std::shared_ptr<const Input> input;
    // Decoding ahead on worker threads, started by the first extraction
    // when the options ask for more than one thread.
    std::unique_ptr<ParallelEngine> engine;
    bool engine_tried = false;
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

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::~Reader() = default;

// Makes readers: the one place that may call the private constructor.
class ReaderFactory {
public:
    // Reads the header and the comment of a fresh reader over `input`.
    static OpenResult open_input(std::shared_ptr<const Input> input, const ReaderOptions &options);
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
        opened.status = static_cast<Status>(result);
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

OpenResult Reader::open_path(const std::string &path, const ReaderOptions &options)
{
    std::string error;
    platform::Handle file = platform::open_for_reading(path, error);
    if (!file.valid()) {
        OpenResult opened;
        opened.status = Status::open_failed;
        opened.detail = error;
        return opened;
    }
    return ReaderFactory::open_input(Input::from_file(std::move(file)), options);
}

OpenResult Reader::open_fd(int fd, const ReaderOptions &options)
{
    OpenResult opened;
    if (fd < 0) {
        opened.status = Status::invalid_argument;
        opened.detail = "negative file descriptor";
        return opened;
    }
    std::string error;
    platform::Handle own = platform::duplicate_descriptor(fd, error);
    if (!own.valid()) {
        opened.status = Status::open_failed;
        opened.detail = error;
        return opened;
    }
    return ReaderFactory::open_input(Input::from_file(std::move(own)), options);
}

OpenResult Reader::open_memory(const void *data, size_t size, const ReaderOptions &options)
{
    if (!data && size != 0) {
        OpenResult opened;
        opened.status = Status::invalid_argument;
        opened.detail = "null data";
        return opened;
    }
    static const uint8_t empty = 0;
    const uint8_t *bytes = data ? static_cast<const uint8_t *>(data) : &empty;
    return ReaderFactory::open_input(Input::from_memory(bytes, size), options);
}

OpenResult Reader::open_same() const
{
    ReaderOptions options = state_->options;
    options.on_comment = nullptr;  // the comment was shown once already
    return ReaderFactory::open_input(state_->input, options);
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
    if (core.directory_failure != 0)
        return static_cast<Status>(core.directory_failure);
    clear_detail(core);
    if (core.entries_read >= core.info.entry_count)
        return Status::end;
    const int result = core.directory.get_dir_entry(entry);
    if (result < 0) {
        core.directory_failure = result;
        describe(core, result,
                 "directory entry " + std::to_string(core.entries_read) + ", " +
                     block_context("block", core.directory.blockfpos),
                 core.directory.blockfpos);
        return static_cast<Status>(result);
    }
    entry.index = core.entries_read++;
    return Status::ok;
}

namespace {

// Starts the worker threads when the options ask for more than one.  When
// that cannot be done (no thread, no memory) the reader decodes on its own,
// which gives the same result.
void start_engine(const Reader &reader, Reader::State &core)
{
    const unsigned threads = effective_threads(core.options.threads);
    if (threads <= 1)
        return;
    try {
        OpenResult scout = reader.open_same();
        if (!scout.reader)
            return;
        core.engine = std::make_unique<ParallelEngine>(core.unit, core.input, core.geometry,
                                                       std::move(scout.reader), threads);
    } catch (const std::exception &) {
        core.engine.reset();
    }
}

}  // namespace

Status Reader::extract(const Entry &entry, Sink &sink, ExtractResult &result)
{
    State &core = *state_;
    result = ExtractResult{};
    clear_detail(core);
    if (!core.engine_tried) {
        core.engine_tried = true;
        start_engine(*this, core);
    }
    bool ran_out = false;
    const int code =
        core.unit.decomp(sink, entry.unitpos, entry.offset, entry.size, entry.attrib, &ran_out);
    result.written = core.unit.output.written;
    if (code < 0) {
        if (code == err::write_failed) {
            core.faults.fail(code, "the sink refused the member's bytes after %llu of them",
                             static_cast<unsigned long long>(result.written));
            describe(core, code, "");
        } else {
            // Decoders leave the bit reader where they stopped: the place
            // of a reason recorded without one.
            core.faults.locate(static_cast<uint64_t>(core.bits.position()));
            const uint64_t block = static_cast<uint64_t>(core.unit.blockfpos);
            describe(core, code, block_context("block", block), block);
        }
        return static_cast<Status>(code);
    }
    result.crc = core.unit.output.crc;
    result.crc_ok = result.crc == entry.crc;
    result.unit_ran_out = ran_out;
    return Status::ok;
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
    return Status::ok;
}

}  // namespace oxu
