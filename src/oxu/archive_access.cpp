// SPDX-License-Identifier: MIT
// Opening the archive (also from a pipe) and walking its directory, with
// oxu's messages and exit statuses for the library's failures.
#include "archive_access.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace oxucli {

int exit_status_of(oxu::Status status)
{
    switch (status) {
    case oxu::Status::ok:
    case oxu::Status::end:
        return exit_status::ok;
    case oxu::Status::too_new:
    case oxu::Status::enciphered:
    case oxu::Status::multivolume:
        return exit_status::not_supported;
    case oxu::Status::not_archive:
        return exit_status::not_archive;
    case oxu::Status::open_failed:
        return exit_status::cannot_open;
    case oxu::Status::no_memory:
        return exit_status::no_memory;
    case oxu::Status::write_failed:
        return exit_status::cannot_write;
    case oxu::Status::damaged:
    case oxu::Status::dir_damaged:
    case oxu::Status::unexpected_eof:
    case oxu::Status::invalid_argument:
        break;
    }
    return exit_status::damaged;
}

void report_failure(Console &console, const std::string &subject, oxu::Status status,
                    const std::string &detail)
{
    if (detail.empty())
        console.error("%s: %s", console.shown_on_stderr(subject).c_str(), oxu::status_text(status));
    else
        console.error("%s: %s (%s)", console.shown_on_stderr(subject).c_str(),
                      oxu::status_text(status), detail.c_str());
    console.fail(exit_status_of(status));
}

namespace {

// A descriptor closed when it goes.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Whether a file of this type is read in place: it can be read at any
// position.
bool readable_in_place(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode);
}

// A new unnamed file in the temporary folder, or -1.
int temporary_file()
{
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/oxu-spool-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool OpenedArchive::spool(int fd, Console &console)
{
    // Reads block from here on; the first waits for a writer to come.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct pollfd wait_for_data = {fd, POLLIN, 0};
    while (poll(&wait_for_data, 1, -1) < 0 && errno == EINTR) {
    }

    OwnedFd file;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            report_failure(console, name_, oxu::Status::open_failed,
                           std::string("cannot read: ") + std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        const size_t got = static_cast<size_t>(n);
        if (file.fd < 0 && spooled_.size() + got > spool_memory_limit) {
            file.fd = temporary_file();
            if (file.fd < 0 || !write_all(file.fd, spooled_.data(), spooled_.size())) {
                report_failure(console, name_, oxu::Status::open_failed,
                               std::string("cannot keep the piped archive in a temporary file: ") +
                                   std::strerror(errno));
                return false;
            }
            spooled_.clear();
            spooled_.shrink_to_fit();
        }
        if (file.fd >= 0) {
            if (!write_all(file.fd, chunk.data(), got)) {
                report_failure(console, name_, oxu::Status::open_failed,
                               std::string("cannot keep the piped archive in a temporary file: ") +
                                   std::strerror(errno));
                return false;
            }
        } else {
            spooled_.insert(spooled_.end(), chunk.data(), chunk.data() + got);
        }
    }
    oxu::OpenResult opened = file.fd >= 0 ? oxu::Reader::open_fd(file.fd)
                                          : oxu::Reader::open_memory(spooled_.data(), spooled_.size());
    if (!opened.reader) {
        report_failure(console, name_, opened.status, opened.detail);
        return false;
    }
    reader_ = std::move(opened.reader);
    return true;
}

bool OpenedArchive::open(const std::string &name, Console &console)
{
    name_ = name;
    if (name == "-") {
        name_ = "(standard input)";
        struct stat st;
        if (fstat(STDIN_FILENO, &st) == 0 && readable_in_place(st)) {
            oxu::OpenResult opened = oxu::Reader::open_fd(STDIN_FILENO);
            if (!opened.reader) {
                report_failure(console, name_, opened.status, opened.detail);
                return false;
            }
            reader_ = std::move(opened.reader);
            return true;
        }
        return spool(STDIN_FILENO, console);
    }

    struct stat st;
    const size_t slash = name.rfind('/');
    const size_t component = slash == std::string::npos ? 0 : slash + 1;
    if (lstat(name.c_str(), &st) != 0 && name.find('.', component) == std::string::npos)
        name_ += ".oxu";
    // Without O_NONBLOCK, opening a pipe that no one writes waits for ever.
    OwnedFd probe;
    probe.fd = ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe.fd >= 0 && fstat(probe.fd, &st) == 0 && !readable_in_place(st))
        return spool(probe.fd, console);
    oxu::OpenResult opened = oxu::Reader::open_path(name_);
    if (!opened.reader) {
        report_failure(console, name_, opened.status, opened.detail);
        return false;
    }
    reader_ = std::move(opened.reader);
    return true;
}

std::unique_ptr<oxu::Reader> OpenedArchive::another(Console &console) const
{
    oxu::OpenResult opened = reader_->open_same();
    if (!opened.reader)
        report_failure(console, name_, opened.status, opened.detail);
    return std::move(opened.reader);
}

bool walk_directory(oxu::Reader &reader, const std::string &archive_name, Console &console,
                    const std::function<bool(oxu::Entry &entry)> &act, bool silent)
{
    oxu::Entry entry;
    for (;;) {
        const oxu::Status status = reader.next_entry(entry);
        if (status == oxu::Status::end)
            return true;
        if (status != oxu::Status::ok) {
            if (!silent)
                report_failure(console, archive_name, status, reader.detail());
            return false;
        }
        if (!act(entry))
            return false;
    }
}

Selector::Selector(const std::vector<std::string> &patterns, const Options &options)
    : patterns_(patterns), excludes_(options.excludes), strip_(options.strip)
{
}

bool Selector::select(const std::string &name)
{
    if (!patterns_.select(name))
        return false;
    for (const std::string &exclude : excludes_)
        if (fnmatch(exclude.c_str(), name.c_str(), 0) == 0)
            return false;
    return strip_ == 0 || !strip_components(name, strip_).empty();
}

void Selector::report_unmatched(Console &console) const
{
    for (const std::string &pattern : patterns_.unmatched()) {
        console.error("filename not matched: %s", console.shown_on_stderr(pattern).c_str());
        console.fail(exit_status::not_matched);
    }
}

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
