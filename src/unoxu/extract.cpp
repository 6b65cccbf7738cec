// SPDX-License-Identifier: MIT
// Member extraction: composes each output name from -o, -j and the stored
// name, makes directories, creates files without ever overwriting anything,
// has the reader write the member and checks its CRC-32.
//
// Safety rules beyond the plain walk:
//  - a name that begins with "/" or has a ".." component would land outside
//    the output path: it is refused with its own message and status 7;
//  - the existence test uses lstat, so a file that cannot be read, a link
//    (also a dangling one) or a pipe counts as existing and is left alone;
//    the file is then created with O_EXCL, so nothing that appears
//    meanwhile is overwritten either;
//  - a write failure that shows only when the stream is flushed or closed is
//    a write failure like any other.
#include "unoxu/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace unoxu {
namespace {

// The member's bytes go to a C stream.
class FileSink : public oxu::Sink {
public:
    explicit FileSink(FILE *out) : out_(out) {}
    bool write(const uint8_t *data, size_t size) override
    {
        return std::fwrite(data, 1, size, out_) == size;
    }

private:
    FILE *out_;
};

// True when the name would be opened or created outside the output path.
bool is_unsafe(const std::string &name)
{
    if (!name.empty() && name[0] == '/')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void report_exists(const std::string &outname)
{
    print_error("File \"%s\" exists, skipping.\n", outname.c_str());
}

}  // namespace

int extract_member(oxu::Reader &reader, const oxu::Entry &entry, Run &run, long &errors)
{
    const std::string &name = entry.name;
    const std::string &comment = entry.comment;
    std::string part = name;
    if (run.nopath) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            part = name.substr(slash + 1);
    }
    const std::string outname = run.outpath + part;
    const bool is_directory = entry.is_directory();

    if (is_directory && run.nopath)
        return 0;
    if (is_unsafe(part)) {
        print_error("Unsafe name \"%s\", skipping.\n", name.c_str());
        run.retcode = 7;
        return 0;
    }
    if (is_directory) {
        mkdir(outname.c_str(), 0777);  // an existing directory is no failure
        return 0;
    }

    struct stat st;
    if (lstat(outname.c_str(), &st) == 0) {
        report_exists(outname);
        return 0;
    }
    int fd = open(outname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        const bool appeared = fd < 0 && errno == EEXIST;
        if (fd >= 0)
            close(fd);
        if (appeared) {
            report_exists(outname);
        } else {
            print_error("Cannot create \"%s\"\n", outname.c_str());
            run.retcode = 7;
        }
        return 0;
    }

    std::printf("Extracting \"%s\"", outname.c_str());
    if (!comment.empty())
        std::printf(" - %s\n", comment.c_str());
    else
        std::fputs("\n", stdout);

    FileSink sink(out);
    oxu::ExtractResult extracted;
    oxu::Status status = reader.extract(entry, sink, extracted);
    const bool flushed = std::fflush(out) == 0;
    const bool closed = std::fclose(out) == 0;
    if (status == oxu::Status::ok && !(flushed && closed))
        status = oxu::Status::write_failed;

    if (status == oxu::Status::write_failed) {
        print_error("Cannot write \"%s\".\n", outname.c_str());
        run.retcode = 7;
        return 1;
    }
    if (status != oxu::Status::ok)
        return static_cast<int>(status);
    if (!extracted.crc_ok) {
        print_error("File fails CRC error check\n");
        run.retcode = 3;
        ++errors;
    }
    return 0;
}

}  // namespace unoxu
