// SPDX-License-Identifier: MIT
// The C interface (oxu/oxu.h) over oxu::Reader and the disk writer.
//
// Each handle owns its C++ object: an oxu_reader its Reader, the entry it
// handed out last and the text of its last failure; an oxu_member its
// MemberReader.  Nothing may throw out of an extern "C" function: the calls
// on a reader run through reader_call, which answers an exception with
// OXU_NO_MEMORY, and the others that allocate catch alike.  A callback that
// calls into its own reader is refused by the Reader itself
// (Status::reentered); a close from inside a callback is put off until the
// running call ends (the `calls` count), so that the call never runs on a
// freed reader.
#include "oxu/oxu.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "oxu/extract.h"
#include "oxu/reader.h"
#include "decode/framing.h"

struct oxu_options {
    unsigned threads = 1;
    char *error_buffer = nullptr;
    size_t error_capacity = 0;
};

struct oxu_entry {
    oxu::Entry entry;
    const oxu_reader *owner = nullptr;
};

struct oxu_reader {
    std::unique_ptr<oxu::Reader> reader;
    oxu_entry current;              // the entry handed out last
    bool has_current = false;
    std::string error;              // the last failure's reason, or empty
    uint64_t error_offset = UINT64_MAX;
    int calls = 0;                  // C calls running on this reader (more than 1: from a callback)
    bool close_pending = false;     // closed from inside a callback: freed when the calls end
};

struct oxu_member {
    oxu_reader *owner = nullptr;
    oxu::Entry entry;               // the member's entry (for the reasons)
    std::unique_ptr<oxu::MemberReader> stream;
    int final = OXU_OK;             // the status that ended the reads, once ended
    bool ended = false;
};

namespace {

constexpr int to_int(oxu::Status status) { return static_cast<int>(status); }

// Counts a running call on the reader, and frees the reader when it was
// closed meanwhile and this was the outermost call.
class CallScope {
public:
    explicit CallScope(oxu_reader *reader) : reader_(reader) { ++reader_->calls; }
    ~CallScope()
    {
        if (--reader_->calls == 0 && reader_->close_pending)
            delete reader_;
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    oxu_reader *reader_;
};

// A call made from inside a callback of a call on the same reader (the
// Reader refuses such calls too; this also keeps the C layer's own state,
// the current entry and the reason, to the running call).
bool reentered(const oxu_reader *reader)
{
    return reader->calls > 1;
}

// Records the outcome of a call on the reader: its reason when it failed
// (the Reader's own detail, or `text` for a failure of the C layer).
int record(oxu_reader *r, int status, const char *text = nullptr, uint64_t offset = UINT64_MAX)
{
    if (status == OXU_REENTERED)
        return status;  // the running call's reason stays
    try {
        if (status >= 0 && status != OXU_END) {
            r->error.clear();
            r->error_offset = UINT64_MAX;
        } else if (text) {
            r->error = text;
            r->error_offset = offset;
        } else if (status == OXU_END) {
            r->error.clear();
            r->error_offset = UINT64_MAX;
        } else {
            r->error = r->reader->detail();
            if (r->error.empty())
                r->error = oxu::status_text(static_cast<oxu::Status>(status));
            r->error_offset = r->reader->detail_position();
        }
    } catch (...) {
        r->error.clear();
        r->error_offset = UINT64_MAX;
        return OXU_NO_MEMORY;
    }
    return status;
}

void write_open_error(const oxu_options *options, const std::string &text)
{
    if (!options || !options->error_buffer || options->error_capacity == 0)
        return;
    const size_t n = text.size() < options->error_capacity - 1 ? text.size() : options->error_capacity - 1;
    std::memcpy(options->error_buffer, text.data(), n);
    options->error_buffer[n] = '\0';
}

// Runs `body(reader)` as a call on the reader, by the rules every call
// keeps: none without a reader, none from inside a callback of a running
// call (the entry storage and the reason are that call's), counted so that
// a close from a callback waits for it, and an exception answered as
// OXU_NO_MEMORY.  Checks of arguments that come before these stay with the
// caller.
template <class Body>
int reader_call(oxu_reader *reader, Body body)
{
    if (!reader)
        return OXU_INVALID_ARGUMENT;
    CallScope call(reader);
    if (reentered(reader))
        return OXU_REENTERED;
    try {
        return body(*reader);
    } catch (...) {
        return record(reader, OXU_NO_MEMORY, "out of memory");
    }
}

// Opens a reader through `open` into *out.  missing: the reason when a
// required argument of the caller's is NULL (checked before anything else).
template <class Open>
int open_reader(const oxu_options *options, oxu_reader **out, const char *missing, Open open)
{
    if (missing) {
        if (out)
            *out = nullptr;
        write_open_error(options, missing);
        return OXU_INVALID_ARGUMENT;
    }
    if (!out) {
        write_open_error(options, "no place for the reader (out is NULL)");
        return OXU_INVALID_ARGUMENT;
    }
    *out = nullptr;
    try {
        oxu::ReaderOptions reader_options;
        reader_options.threads = options ? options->threads : 1;
        oxu::OpenResult opened = open(reader_options);
        if (!opened.reader) {
            write_open_error(options, opened.detail.empty()
                                          ? std::string(oxu::status_text(opened.status))
                                          : opened.detail);
            return to_int(opened.status);
        }
        auto reader = std::make_unique<oxu_reader>();
        reader->reader = std::move(opened.reader);
        write_open_error(options, "");
        *out = reader.release();
        return OXU_OK;
    } catch (...) {
        write_open_error(options, "out of memory");
        return OXU_NO_MEMORY;
    }
}

// Points `current` at the entry when it is the reader's current one;
// otherwise records the failure and returns it.
int take_current(oxu_reader *r, const oxu_entry *e, const oxu::Entry *&current)
{
    current = nullptr;
    if (!e || e->owner != r || !r->has_current || e != &r->current)
        return record(r, OXU_INVALID_ARGUMENT, "the entry is not this reader's current one");
    current = &e->entry;
    return OXU_OK;
}

const char *string_of(const std::string *text, size_t *len)
{
    if (!text) {
        if (len)
            *len = 0;
        return "";
    }
    if (len)
        *len = text->size();
    return text->c_str();
}

// A sink that calls the C write function.
class CallbackSink : public oxu::Sink {
public:
    CallbackSink(oxu_write_fn write, void *ctx) : write_(write), ctx_(ctx) {}
    bool write(const uint8_t *data, size_t size) override { return write_(ctx_, data, size) == 0; }

private:
    oxu_write_fn write_;
    void *ctx_;
};

// A sink into a buffer of known capacity.
class BufferSink : public oxu::Sink {
public:
    BufferSink(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    bool write(const uint8_t *data, size_t size) override
    {
        if (size > capacity_ - used)
            return false;
        std::memcpy(buffer_ + used, data, size);
        used += size;
        return true;
    }
    size_t used = 0;

private:
    uint8_t *buffer_;
    size_t capacity_;
};

// The C status of a finished extraction.
int extraction_status(oxu::Status status, const oxu::ExtractResult &result, int *crc_ok)
{
    const bool good = status == oxu::Status::ok && result.crc_ok && !result.unit_ran_out;
    if (crc_ok)
        *crc_ok = good ? 1 : 0;
    if (status != oxu::Status::ok)
        return to_int(status);
    return good ? OXU_OK : OXU_CRC_MISMATCH;
}

// Records the outcome of an extraction, with a reason for a failed check.
int record_extraction(oxu_reader *r, const oxu::Entry &entry, int code,
                      const oxu::ExtractResult &result)
{
    if (code != OXU_CRC_MISMATCH)
        return record(r, code);
    const uint64_t unit = uint64_t{r->reader->archive_start()} + entry.unitpos;
    char text[160];
    if (result.unit_ran_out)
        std::snprintf(text, sizeof text,
                      "member %u: its unit at file position %llu ended after %llu of its %u bytes",
                      static_cast<unsigned>(entry.index), static_cast<unsigned long long>(unit),
                      static_cast<unsigned long long>(result.written), static_cast<unsigned>(entry.size));
    else
        std::snprintf(text, sizeof text,
                      "member %u in the unit at file position %llu: CRC-32 %08x computed, %08x stored",
                      static_cast<unsigned>(entry.index), static_cast<unsigned long long>(unit),
                      static_cast<unsigned>(result.crc), static_cast<unsigned>(entry.crc));
    return record(r, code, text, unit);
}

int extract_into(oxu_reader *r, const oxu_entry *e, oxu::Sink &sink, int *crc_ok, size_t *written)
{
    if (crc_ok)
        *crc_ok = 0;
    const oxu::Entry *entry;
    if (const int code = take_current(r, e, entry))
        return code;
    oxu::ExtractResult result;
    const oxu::Status status = r->reader->extract(*entry, sink, result);
    if (written)
        *written = static_cast<size_t>(result.written);
    return record_extraction(r, *entry, extraction_status(status, result, crc_ok), result);
}

bool is_real_date(uint16_t date, uint16_t time, std::tm &fields)
{
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0xF;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 ||
        day > (month == 2 && leap ? 29 : days[month - 1]) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    fields = std::tm{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // the zone's rules for that date decide
    return true;
}

oxu::DiskWriterOptions writer_options(const char *dir, int flags)
{
    oxu::DiskWriterOptions options;
    options.output_path = dir;
    options.junk_paths = (flags & OXU_JUNK_PATHS) != 0;
    options.make_parents = (flags & OXU_MAKE_DIRS) != 0;
    return options;
}

// Writes one entry through the writer, by the rules of oxu_extract_to_dir,
// and records its outcome.  made: whether this call created the file or
// directory (and so may set its times).
int write_entry(oxu_reader *reader, oxu::DiskWriter &writer, const oxu::Entry &entry, bool &made)
{
    made = false;
    try {
        std::unique_ptr<oxu::OutputFile> file;
        const oxu::CreateOutcome outcome = writer.create(entry, file);
        const std::string name = writer.output_name(entry);
        switch (outcome) {
        case oxu::CreateOutcome::passed_over:
            return record(reader, OXU_OK);
        case oxu::CreateOutcome::unsafe_name:
            return record(reader, OXU_UNSAFE_NAME, ("unsafe name \"" + name + "\"").c_str());
        case oxu::CreateOutcome::exists:
            return record(reader, OXU_EXISTS, ("\"" + name + "\" exists").c_str());
        case oxu::CreateOutcome::cannot_create:
            return record(reader, OXU_WRITE_FAILED, ("cannot create \"" + name + "\"").c_str());
        case oxu::CreateOutcome::directory_created:
        case oxu::CreateOutcome::file_created:
            break;
        }
        int code = OXU_OK;
        oxu::ExtractResult result;
        if (file) {
            made = true;
            oxu::Status status = reader->reader->extract(entry, *file, result);
            const oxu::Status closed = file->close();
            if (status == oxu::Status::ok && closed != oxu::Status::ok)
                status = oxu::Status::write_failed;
            if (status == oxu::Status::write_failed)
                return record(reader, OXU_WRITE_FAILED, ("cannot write \"" + name + "\"").c_str());
            code = extraction_status(status, result, nullptr);
            if (code < 0 && code != OXU_CRC_MISMATCH)
                return record(reader, code);
        } else {
            made = true;  // a directory
        }
        return record_extraction(reader, entry, code, result);
    } catch (...) {
        return record(reader, OXU_NO_MEMORY, "out of memory");
    }
}

void restore_times(oxu::DiskWriter &writer, const oxu::Entry &entry)
{
    int64_t seconds;
    if (oxu_dos_to_time(entry.date, entry.time, &seconds) == 0)
        writer.set_times(entry, seconds);
}

}  // namespace

extern "C" {

uint32_t oxu_version(void)
{
    return OXU_VERSION;
}

const char *oxu_version_string(void)
{
#define OXU_TEXT_(x) #x
#define OXU_TEXT(x) OXU_TEXT_(x)
    return OXU_TEXT(OXU_VERSION_MAJOR) "." OXU_TEXT(OXU_VERSION_MINOR) "." OXU_TEXT(OXU_VERSION_PATCH);
#undef OXU_TEXT
#undef OXU_TEXT_
}

const char *oxu_status_text(int status)
{
    return oxu::status_text(static_cast<oxu::Status>(status));
}

oxu_options *oxu_options_new(void)
{
    return new (std::nothrow) oxu_options;
}

void oxu_options_free(oxu_options *options)
{
    delete options;
}

void oxu_options_set_threads(oxu_options *options, unsigned threads)
{
    if (options)
        options->threads = threads;
}

void oxu_options_set_error_buffer(oxu_options *options, char *buf, size_t cap)
{
    if (!options)
        return;
    options->error_buffer = buf;
    options->error_capacity = buf ? cap : 0;
}

int oxu_open_path(const char *path, const oxu_options *options, oxu_reader **out)
{
    return open_reader(options, out, path ? nullptr : "no path (NULL)",
                       [path](const oxu::ReaderOptions &reader_options) {
        return oxu::Reader::open_path(path, reader_options);
    });
}

int oxu_open_fd(int fd, const oxu_options *options, oxu_reader **out)
{
    return open_reader(options, out, nullptr, [fd](const oxu::ReaderOptions &reader_options) {
        return oxu::Reader::open_fd(fd, reader_options);
    });
}

int oxu_open_memory(const void *data, size_t size, const oxu_options *options, oxu_reader **out)
{
    return open_reader(options, out, nullptr, [data, size](const oxu::ReaderOptions &reader_options) {
        return oxu::Reader::open_memory(data, size, reader_options);
    });
}

int oxu_open_callbacks(oxu_read_at_fn read_at, void *ctx, uint64_t size, const oxu_options *options,
                       oxu_reader **out)
{
    return open_reader(options, out, read_at ? nullptr : "no read function (NULL)",
                       [read_at, ctx, size](const oxu::ReaderOptions &reader_options) {
        return oxu::Reader::open_callbacks(
            [read_at, ctx](uint64_t offset, void *buf, size_t n) { return read_at(ctx, offset, buf, n); },
            size, reader_options);
    });
}

void oxu_reader_close(oxu_reader *reader)
{
    if (!reader)
        return;
    if (reader->calls > 0) {
        reader->close_pending = true;
        return;
    }
    delete reader;
}

const char *oxu_reader_error(const oxu_reader *reader)
{
    return reader ? reader->error.c_str() : "";
}

uint64_t oxu_reader_error_offset(const oxu_reader *reader)
{
    return reader ? reader->error_offset : UINT64_MAX;
}

int oxu_reader_comment(const oxu_reader *reader, const char **bytes, size_t *len)
{
    if (bytes)
        *bytes = "";
    if (len)
        *len = 0;
    if (!reader)
        return OXU_INVALID_ARGUMENT;
    if (!reader->reader->has_comment())
        return 1;
    string_of(&reader->reader->comment(), len);
    if (bytes)
        *bytes = reader->reader->comment().c_str();
    return 0;
}

uint32_t oxu_reader_entry_count(const oxu_reader *reader)
{
    return reader ? reader->reader->entry_count() : 0;
}

int oxu_reader_next(oxu_reader *reader, const oxu_entry **out)
{
    if (out)
        *out = nullptr;
    if (reader && !out)
        return record(reader, OXU_INVALID_ARGUMENT, "out is NULL");
    return reader_call(reader, [out](oxu_reader &r) -> int {
        r.current.owner = &r;
        const oxu::Status status = r.reader->next_entry(r.current.entry);
        if (status == oxu::Status::reentered)
            return OXU_REENTERED;  // nothing was touched
        r.has_current = status == oxu::Status::ok || status == oxu::Status::too_new;
        if (r.has_current)
            *out = &r.current;
        return record(&r, to_int(status));
    });
}

int oxu_reader_find(oxu_reader *reader, const char *name, size_t len, const oxu_entry **out)
{
    if (out)
        *out = nullptr;
    if (reader && (!out || (!name && len != 0)))
        return record(reader, OXU_INVALID_ARGUMENT, "name or out is NULL");
    return reader_call(reader, [name, len, out](oxu_reader &r) -> int {
        const std::string wanted(name ? name : "", len);
        oxu::Entry found;
        const oxu::Status status = r.reader->find(wanted, found);
        if (status == oxu::Status::ok) {
            r.current.entry = std::move(found);
            r.current.owner = &r;
            r.has_current = true;
            *out = &r.current;
        } else if (status != oxu::Status::reentered) {
            r.has_current = false;
        }
        return record(&r, to_int(status));
    });
}

int oxu_reader_rewind(oxu_reader *reader)
{
    return reader_call(reader, [](oxu_reader &r) -> int {
        const oxu::Status status = r.reader->rewind();
        if (status == oxu::Status::ok)
            r.has_current = false;
        return record(&r, to_int(status));
    });
}

const char *oxu_entry_name(const oxu_entry *entry, size_t *len)
{
    return string_of(entry ? &entry->entry.name : nullptr, len);
}

const char *oxu_entry_raw_name(const oxu_entry *entry, size_t *len)
{
    return string_of(entry ? &entry->entry.raw_name : nullptr, len);
}

const char *oxu_entry_comment(const oxu_entry *entry, size_t *len)
{
    return string_of(entry ? &entry->entry.comment : nullptr, len);
}

uint32_t oxu_entry_size(const oxu_entry *entry) { return entry ? entry->entry.size : 0; }
uint32_t oxu_entry_crc(const oxu_entry *entry) { return entry ? entry->entry.crc : 0; }
uint32_t oxu_entry_index(const oxu_entry *entry) { return entry ? entry->entry.index : 0; }
uint8_t oxu_entry_attributes(const oxu_entry *entry) { return entry ? entry->entry.attrib : 0; }
int oxu_entry_is_dir(const oxu_entry *entry) { return entry && entry->entry.is_directory() ? 1 : 0; }
uint16_t oxu_entry_version(const oxu_entry *entry) { return entry ? entry->entry.version : 0; }
uint16_t oxu_entry_dos_date(const oxu_entry *entry) { return entry ? entry->entry.date : 0; }
uint16_t oxu_entry_dos_time(const oxu_entry *entry) { return entry ? entry->entry.time : 0; }

int oxu_entry_method(const oxu_entry *entry)
{
    if (!entry || !entry->owner)
        return -1;
    try {
        std::vector<oxu::BlockInfo> blocks;
        if (entry->owner->reader->unit_blocks(entry->entry.unitpos, blocks, 1) != oxu::Status::ok ||
            blocks.empty())
            return -1;
        return blocks.front().method;
    } catch (...) {
        return -1;
    }
}

int oxu_entry_unit(const oxu_entry *entry, uint64_t *position, uint64_t *packed, uint64_t *unpacked)
{
    if (!entry || !entry->owner || !position || (!packed != !unpacked))
        return -1;
    try {
        const oxu::Reader &reader = *entry->owner->reader;
        if (!packed) {
            // Where the unit's first block header is: no reading needed.
            *position = uint64_t{reader.archive_start()} + entry->entry.unitpos + oxu::unit_header_skip;
            return 0;
        }
        std::vector<oxu::BlockInfo> blocks;
        if (reader.unit_blocks(entry->entry.unitpos, blocks) != oxu::Status::ok || blocks.empty())
            return -1;
        const uint64_t file_size = static_cast<uint64_t>(reader.info().file_size);
        uint64_t decoded = 0;
        for (const oxu::BlockInfo &block : blocks)
            decoded += block.size;
        const uint64_t end = std::min(blocks.back().position + blocks.back().next, file_size);
        *position = blocks.front().position;
        *packed = end > *position ? end - *position : 0;
        *unpacked = decoded;
        return 0;
    } catch (...) {
        return -1;
    }
}

int oxu_dos_to_time(uint16_t date, uint16_t time, int64_t *out)
{
    std::tm fields;
    if (!out || !is_real_date(date, time, fields))
        return -1;
    const std::time_t point = std::mktime(&fields);
    if (point == static_cast<std::time_t>(-1))
        return -1;
    *out = static_cast<int64_t>(point);
    return 0;
}

int oxu_dos_to_iso(uint16_t date, uint16_t time, char buf[20])
{
    std::tm fields;
    if (!buf)
        return -1;
    if (!is_real_date(date, time, fields)) {
        buf[0] = '\0';
        return -1;
    }
    // The fields of a real date are in range; the remainders say so to the
    // compiler, which otherwise warns that the text might not fit.
    std::snprintf(buf, 20, "%04u-%02u-%02u %02u:%02u:%02u",
                  static_cast<unsigned>(fields.tm_year + 1900) % 10000u,
                  static_cast<unsigned>(fields.tm_mon + 1) % 100u,
                  static_cast<unsigned>(fields.tm_mday) % 100u,
                  static_cast<unsigned>(fields.tm_hour) % 100u,
                  static_cast<unsigned>(fields.tm_min) % 100u,
                  static_cast<unsigned>(fields.tm_sec) % 100u);
    return 0;
}

int oxu_extract_to_callback(oxu_reader *reader, const oxu_entry *entry, oxu_write_fn write,
                            void *ctx, int *crc_ok)
{
    if (crc_ok)
        *crc_ok = 0;
    return reader_call(reader, [entry, write, ctx, crc_ok](oxu_reader &r) -> int {
        if (!write)
            return record(&r, OXU_INVALID_ARGUMENT, "no write function (NULL)");
        CallbackSink sink(write, ctx);
        return extract_into(&r, entry, sink, crc_ok, nullptr);
    });
}

int oxu_extract_to_buffer(oxu_reader *reader, const oxu_entry *entry, void *buf, size_t cap,
                          size_t *written, int *crc_ok)
{
    if (crc_ok)
        *crc_ok = 0;
    if (written)
        *written = 0;
    return reader_call(reader, [entry, buf, cap, written, crc_ok](oxu_reader &r) -> int {
        const oxu::Entry *current;
        if (const int code = take_current(&r, entry, current))
            return code;
        if (!buf && cap != 0)
            return record(&r, OXU_INVALID_ARGUMENT, "no buffer (NULL)");
        if (cap < current->size)
            return record(&r, OXU_INVALID_ARGUMENT, "buffer smaller than the member");
        BufferSink sink(static_cast<uint8_t *>(buf), cap);
        return extract_into(&r, entry, sink, crc_ok, written);
    });
}

int oxu_member_open(oxu_reader *reader, const oxu_entry *entry, oxu_member **out)
{
    if (out)
        *out = nullptr;
    return reader_call(reader, [entry, out](oxu_reader &r) -> int {
        if (!out)
            return record(&r, OXU_INVALID_ARGUMENT, "out is NULL");
        const oxu::Entry *current;
        if (const int code = take_current(&r, entry, current))
            return code;
        auto member = std::make_unique<oxu_member>();
        member->owner = &r;
        member->entry = *current;
        const oxu::Status status = r.reader->open_member(*current, member->stream);
        if (status != oxu::Status::ok)
            return record(&r, to_int(status));
        *out = member.release();
        return record(&r, OXU_OK);
    });
}

int64_t oxu_member_read(oxu_member *member, void *buf, size_t n)
{
    if (!member || (!buf && n != 0))
        return OXU_INVALID_ARGUMENT;
    if (member->ended)
        return member->final;
    oxu_reader *reader = member->owner;
    CallScope call(reader);
    size_t got = 0;
    const oxu::Status status = member->stream->read(buf, n, got);
    if (status != oxu::Status::ok) {
        member->ended = true;
        member->final = record(reader, to_int(status));
        return member->final;
    }
    if (got > 0 || n == 0)
        return static_cast<int64_t>(got);
    // The end: the verdict of the CRC-32 check.
    member->ended = true;
    member->final = record_extraction(reader, member->entry,
                                      extraction_status(status, member->stream->result(), nullptr),
                                      member->stream->result());
    return member->final;
}

int oxu_member_crc_ok(const oxu_member *member)
{
    return member && member->ended && member->final == OXU_OK ? 1 : 0;
}

void oxu_member_close(oxu_member *member)
{
    delete member;
}

int oxu_extract_to_dir(oxu_reader *reader, const oxu_entry *entry, const char *dir, int flags)
{
    return reader_call(reader, [entry, dir, flags](oxu_reader &r) -> int {
        if (!dir)
            return record(&r, OXU_INVALID_ARGUMENT, "no folder (NULL)");
        const oxu::Entry *current;
        if (const int code = take_current(&r, entry, current))
            return code;
        oxu::DiskWriter writer(writer_options(dir, flags));
        bool made;
        const int code = write_entry(&r, writer, *current, made);
        if (made && (flags & OXU_RESTORE_TIMES))
            restore_times(writer, *current);
        return code;
    });
}

int oxu_extract_all_to_dir(oxu_reader *reader, const char *dir, int flags, oxu_report_fn report,
                           void *ctx)
{
    return reader_call(reader, [dir, flags, report, ctx](oxu_reader &r) -> int {
        if (!dir)
            return record(&r, OXU_INVALID_ARGUMENT, "no folder (NULL)");
        const oxu::Status rewound = r.reader->rewind();
        if (rewound != oxu::Status::ok)
            return record(&r, to_int(rewound));
        r.has_current = false;
        oxu::DiskWriter writer(writer_options(dir, flags));
        // Directories get their times once everything inside is written.
        std::vector<oxu::Entry> directories;
        int first = OXU_OK;                      // the first entry's failure
        std::string first_error;
        uint64_t first_offset = UINT64_MAX;
        for (;;) {
            r.current.owner = &r;
            const oxu::Status status = r.reader->next_entry(r.current.entry);
            if (status == oxu::Status::end)
                break;
            r.has_current = status == oxu::Status::ok;
            if (status != oxu::Status::ok) {
                // The walk cannot go on: the directory itself failed.
                const int code = record(&r, to_int(status));
                return first != OXU_OK ? first : code;
            }
            const oxu::Entry &current = r.current.entry;
            bool made;
            const int code = write_entry(&r, writer, current, made);
            if (code == OXU_NO_MEMORY)
                return code;
            if (made && (flags & OXU_RESTORE_TIMES)) {
                if (current.is_directory())
                    directories.push_back(current);
                else
                    restore_times(writer, current);
            }
            if (code != OXU_OK && first == OXU_OK) {
                first = code;
                first_error = r.error;
                first_offset = r.error_offset;
            }
            if (report)
                report(ctx, &r.current, code);
            if (r.close_pending)
                return first;  // closed from the report: nothing more is done
        }
        for (auto it = directories.rbegin(); it != directories.rend(); ++it)
            restore_times(writer, *it);
        r.has_current = false;
        if (first == OXU_OK)
            return record(&r, OXU_OK);
        r.error = std::move(first_error);
        r.error_offset = first_offset;
        return first;
    });
}

}  // extern "C"
