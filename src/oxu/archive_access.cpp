// SPDX-License-Identifier: MIT
// Opening the archive (also from a pipe) and walking its directory, with
// oxu's messages and exit statuses for the library's failures.
#include "archive_access.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "oxu/extract.h"
#include "system.h"

namespace oxucli {

// The subject is escaped for standard error; the detail is added in parentheses only when it is
// not empty. The library status is mapped to an exit status and recorded through fail.
void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail)
{
    if (detail.empty())
        console.error("%s: %s", console.shown_on_stderr(subject).c_str(), oxu::status_text(status));
    else
        console.error("%s: %s (%s)", console.shown_on_stderr(subject).c_str(),
                      oxu::status_text(status), detail.c_str());
    console.fail(frontend::exit_status_of(status));
}

// Reads the stream in 64 KiB chunks and keeps them in spooled_ until the next chunk would take the
// total past spool_memory_limit. At that point it creates the temporary file, writes what was
// held, frees the memory, and sends every later chunk to the file. With full reads, 256 chunks
// make exactly 16 MiB and still fit; the 257th moves everything.
bool OpenedArchive::spool(StreamInput &input, Console &console)
{
    // The message takes strerror(errno) from the call that just failed, so nothing may run between
    // that call and this lambda.
    const auto failed = [&](const char *what) {
        report_failure(console, name_, oxu::Status::open_failed,
                       std::string(what) + ": " + std::strerror(errno));
        return false;
    };
    TemporaryFile file;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    for (;;) {
        const long n = input.read(chunk.data(), chunk.size());
        if (n < 0)
            return failed("cannot read");
        if (n == 0)
            break;
        const size_t got = static_cast<size_t>(n);
        // This holds only once, because after create() the file is open and every later chunk
        // takes the branch below.
        if (!file.open() && spooled_.size() + got > spool_memory_limit) {
            if (!file.create() || !file.write(spooled_.data(), spooled_.size()))
                return failed("cannot keep the piped archive in a temporary file");
            spooled_.clear();
            // shrink_to_fit gives back the held bytes, so an archive kept on disk does not also
            // hold up to 16 MiB in memory.
            spooled_.shrink_to_fit();
        }
        if (file.open()) {
            if (!file.write(chunk.data(), got))
                return failed("cannot keep the piped archive in a temporary file");
        } else {
            spooled_.insert(spooled_.end(), chunk.data(), chunk.data() + got);
        }
    }
    // A reader opened from memory points into spooled_, which is why OpenedArchive can be neither
    // copied nor assigned.
    return keep(file.open()
                    ? oxu::Reader::open_fd(file.descriptor(), reader_options_)
                    : oxu::Reader::open_memory(spooled_.data(), spooled_.size(), reader_options_),
                console);
}

bool OpenedArchive::keep(oxu::OpenResult opened, Console &console)
{
    if (!opened.reader) {
        report_failure(console, name_, opened.status, opened.detail);
        return false;
    }
    reader_ = std::move(opened.reader);
    return true;
}

bool OpenedArchive::open(const std::string &name, unsigned threads, Console &console)
{
    reader_options_.threads = threads;
    // name_ is the name used both for messages and for opening the archive.
    name_ = name;
    if (name == "-")
        name_ = "(standard input)";
    else {
        const size_t slash = name.rfind(oxu::path_separator());
        const size_t component = slash == std::string::npos ? 0 : slash + 1;
        // The error_code overload does not throw; a failed status query counts as no file, so
        // ".oxu" is then appended.
        std::error_code error;
        // symlink_status makes a dangling symlink count as existing. The dot search starts after
        // the last separator, so "a.b/data" still becomes "a.b/data.oxu", while "data.bin" is left
        // as it is.
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, error)) &&
            name.find('.', component) == std::string::npos)
            name_ += ".oxu";
    }
    // A pipe, a terminal or a device is read to its end first; it is opened
    // without waiting (a named pipe that no one writes does not hold the
    // open), and its first read waits for the writer.
    StreamInput input(name == "-" ? std::string("-") : name_);
    if (input.is_stream())
        return spool(input, console);
    // Standard input that is not a stream, such as a redirected regular file, is read through
    // descriptor 0.
    return keep(name == "-" ? oxu::Reader::open_fd(0, reader_options_)
                            : oxu::Reader::open_path(name_, reader_options_),
                console);
}

std::unique_ptr<oxu::Reader> OpenedArchive::another(Console &console) const
{
    // The new reader starts at the directory's start and is independent of reader_'s position. On
    // failure the status is reported and null is returned.
    oxu::OpenResult opened = reader_->open_same();
    if (!opened.reader)
        report_failure(console, name_, opened.status, opened.detail);
    return std::move(opened.reader);
}

bool walk_directory(oxu::Reader &reader, const std::string &archive_name, Console &console,
                    const std::function<bool(oxu::Entry &entry)> &act, bool silent)
{
    // One Entry is refilled by every next_entry call, so act must not keep references to it past
    // its call.
    oxu::Entry entry;
    for (;;) {
        const oxu::Status status = reader.next_entry(entry);
        if (status == oxu::Status::end)
            return true;
        // Only Status::end ends the walk with true. A false from act also returns false, but with
        // nothing reported.
        if (status != oxu::Status::ok) {
            if (!silent)
                report_failure(console, archive_name, status, reader.detail());
            return false;
        }
        if (!act(entry))
            return false;
    }
}

// An unknown --names label falls back to automatic detection.
NameDecoder::NameDecoder(const Options &options, OpenedArchive &archive, Console &console)
    : encoding_(oxu::name_encoding_from_label(options.names_label)
                    .value_or(oxu::NameEncoding::automatic)),
      archive_(archive), console_(console)
{
}

void NameDecoder::decode(oxu::Entry &entry)
{
    if (oxu::is_valid_utf8(entry.name))
        return;
    // detected_ is set before the walk, so detection runs at most once. If another() fails, its
    // failure is already reported and the detector's result for no names is used. The walk is
    // silent so that the main walk reports any directory failure.
    if (encoding_ == oxu::NameEncoding::automatic && !detected_) {
        detected_ = true;
        oxu::EncodingDetector detector;
        if (std::unique_ptr<oxu::Reader> reader = archive_.another(console_)) {
            walk_directory(*reader, archive_.name(), console_, [&](oxu::Entry &each) {
                detector.add(each.name);
                return true;
            }, true);
        }
        encoding_ = detector.result();
    }
    entry.name = oxu::name_to_utf8(entry.name, encoding_);
}

Selector::Selector(const std::vector<std::string> &patterns, const Options &options)
    : patterns_(patterns), excludes_(options.excludes), strip_(options.strip)
{
}

bool Selector::select(const std::string &name)
{
    // PatternSet is asked first, so a PATTERN is recorded as matched even if an exclusion or
    // stripping rejects the member afterwards.
    if (!patterns_.select(name))
        return false;
    for (const std::string &exclude : excludes_)
        if (pattern_matches(exclude.c_str(), name.c_str()))
            return false;
    // With strip 1, the name "docs" strips to "" and is not taken.
    return strip_ == 0 || !strip_components(name, strip_).empty();
}

void Selector::report_unmatched(Console &console) const
{
    // Each unmatched pattern gets its own message. The status 8 it records never replaces another
    // failure's status.
    for (const std::string &pattern : patterns_.unmatched()) {
        console.error("filename not matched: %s", console.shown_on_stderr(pattern).c_str());
        console.fail(exit_status::not_matched);
    }
}

// A trace with count 1: for "./a//b/c" the leading "./" is skipped, "a" is dropped, "//" is
// skipped, and "b/c" is returned. A ".." component is not skipped, because its second byte is not
// '/'.
std::string strip_components(const std::string &name, unsigned count)
{
    size_t pos = 0;
    const auto skip_separators = [&] {
        for (;;) {
            while (pos < name.size() && name[pos] == '/')
                ++pos;
            // A "." component counts for nothing.
            if (name.compare(pos, 1, ".") == 0 && (pos + 1 == name.size() || name[pos + 1] == '/'))
                ++pos;
            else
                break;
        }
    };
    skip_separators();
    // The loop stops when the name runs out, so a count larger than the number of components gives
    // "".
    for (unsigned dropped = 0; dropped < count && pos < name.size(); ++dropped) {
        const size_t slash = name.find('/', pos);
        pos = slash == std::string::npos ? name.size() : slash;
        skip_separators();
    }
    return name.substr(pos);
}

bool is_pattern(const std::string &text)
{
    return text.find_first_of("*?[\\") != std::string::npos;
}

std::string method_name(uint8_t method)
{
    switch (method) {
    case 0: return "stored";
    case 1:
    // Method codes 1 and 3 are both listed as "lz"; any unknown code, such as 7, is listed as
    // "?7".
    case 3: return "lz";
    case 2: return "bwt";
    default: return "?" + std::to_string(method);
    }
}

const char *call_translation_name(const oxu::Entry &entry)
{
    switch (entry.call_translation()) {
    case 2: return "16";
    case 4: return "32";
    default: return "-";
    }
}

}  // namespace oxucli
