// SPDX-License-Identifier: MIT
// The safe disk writer (oxu/extract.h): output names from the output path
// and the entry's name, refusal of names that would land outside the
// output folder, and link-safe, exclusive creation through OutputDir.  A
// file's bytes go through a C stream on its descriptor, so that a write
// failure that shows only when the stream is flushed or closed is caught
// by close().  A replacement is written under a temporary name and renamed
// over the old file by close().
#include "oxu/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "extract/output_dir.h"

namespace oxu {

struct DiskWriter::State {
    DiskWriterOptions options;
    OutputDir output;

    explicit State(DiskWriterOptions writer_options)
        : options(std::move(writer_options)), output(options.output_path, options.make_parents)
    {
    }
};

struct OutputFile::State {
    NewFile created;        // the directory holding the file (kept open) and its name
    FILE *stream = nullptr; // the open file, or null once closed
    bool renamed = false;   // a replacement put in place by close()
};

namespace {

// The output path as a prefix: empty, or ending in "/".
std::string as_prefix(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// The entry's name below the output folder: all of it, or its last
// component with junk_paths.
std::string stored_part(const Entry &entry, bool junk_paths)
{
    if (junk_paths) {
        const size_t slash = entry.name.rfind('/');
        if (slash != std::string::npos)
            return entry.name.substr(slash + 1);
    }
    return entry.name;
}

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

CreateOutcome outcome_of(OutputDir::Outcome outcome, CreateOutcome done)
{
    switch (outcome) {
    case OutputDir::Outcome::done:
        return done;
    case OutputDir::Outcome::exists:
        return CreateOutcome::exists;
    case OutputDir::Outcome::link:
        return CreateOutcome::unsafe_name;
    case OutputDir::Outcome::failed:
    case OutputDir::Outcome::missing:
        break;
    }
    return CreateOutcome::cannot_create;
}

}  // namespace

DiskWriter::DiskWriter(DiskWriterOptions options)
{
    options.output_path = as_prefix(std::move(options.output_path));
    state_ = std::make_unique<State>(std::move(options));
}

DiskWriter::~DiskWriter() = default;

std::string DiskWriter::output_name(const Entry &entry) const
{
    return state_->options.output_path + stored_part(entry, state_->options.junk_paths);
}

CreateOutcome DiskWriter::create(const Entry &entry, std::unique_ptr<OutputFile> &file)
{
    file.reset();
    const bool junk_paths = state_->options.junk_paths;
    const std::string part = stored_part(entry, junk_paths);
    if (entry.is_directory() && junk_paths)
        return CreateOutcome::passed_over;
    if (is_unsafe(part))
        return CreateOutcome::unsafe_name;
    if (entry.is_directory())
        return outcome_of(state_->output.make_directory(part), CreateOutcome::directory_created);

    auto made = std::make_unique<OutputFile::State>();
    std::function<bool(int64_t)> replace;
    if (state_->options.replace_existing)
        replace = [&](int64_t modified) { return state_->options.replace_existing(entry, modified); };
    const CreateOutcome outcome = outcome_of(
        state_->output.create_file(part, made->created, replace), CreateOutcome::file_created);
    if (outcome != CreateOutcome::file_created)
        return outcome;
    made->stream = fdopen(made->created.file.get(), "wb");
    if (!made->stream) {
        unlinkat(made->created.parent_fd, made->created.leaf.c_str(), 0);
        return CreateOutcome::cannot_create;
    }
    made->created.file.release();  // the stream owns it now
    file.reset(new OutputFile(std::move(made)));
    return CreateOutcome::file_created;
}

bool DiskWriter::set_times(const Entry &entry, int64_t seconds)
{
    const bool junk_paths = state_->options.junk_paths;
    if (entry.is_directory() && junk_paths)
        return false;  // passed over by create()
    const std::string part = stored_part(entry, junk_paths);
    return !is_unsafe(part) && state_->output.set_times(part, seconds) == OutputDir::Outcome::done;
}

DiskWriter::Standing DiskWriter::look(const Entry &entry)
{
    using Kind = Standing::Kind;
    Standing standing;
    const bool junk_paths = state_->options.junk_paths;
    const std::string part = stored_part(entry, junk_paths);
    if (entry.is_directory() && junk_paths) {
        standing.kind = Kind::passed_over;
        return standing;
    }
    if (is_unsafe(part)) {
        standing.kind = Kind::unsafe;
        return standing;
    }
    uint32_t kind = 0;
    switch (state_->output.look(part, kind, standing.modified)) {
    case OutputDir::Outcome::done:
        standing.kind = kind == 0         ? Kind::nothing
                        : kind == S_IFDIR ? Kind::directory
                        : kind == S_IFREG ? Kind::file
                                          : Kind::other;
        break;
    case OutputDir::Outcome::missing:
        standing.kind = state_->options.make_parents ? Kind::nothing : Kind::unreachable;
        break;
    case OutputDir::Outcome::link:
        standing.kind = Kind::unsafe;
        break;
    case OutputDir::Outcome::exists:
    case OutputDir::Outcome::failed:
        standing.kind = Kind::unreachable;
        break;
    }
    return standing;
}

uint64_t DiskWriter::folders_opened() const
{
    return state_->output.folders_opened();
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::~OutputFile()
{
    if (state_->stream)
        std::fclose(state_->stream);
}

bool OutputFile::write(const uint8_t *data, size_t size)
{
    return state_->stream && std::fwrite(data, 1, size, state_->stream) == size;
}

Status OutputFile::close()
{
    if (!state_->stream)
        return Status::ok;
    const bool flushed = std::fflush(state_->stream) == 0;
    const bool closed = std::fclose(state_->stream) == 0;
    state_->stream = nullptr;
    if (!flushed || !closed)
        return Status::write_failed;
    const NewFile &created = state_->created;
    if (created.target.empty())
        return Status::ok;
    // Only a regular file (or nothing) is replaced: a directory or a link
    // that took the name meanwhile stays, and the new bytes go.
    struct stat st;
    const bool standing = fstatat(created.parent_fd, created.target.c_str(), &st,
                                  AT_SYMLINK_NOFOLLOW) == 0;
    if ((standing && !S_ISREG(st.st_mode)) ||
        renameat(created.parent_fd, created.leaf.c_str(), created.parent_fd,
                 created.target.c_str()) != 0) {
        unlinkat(created.parent_fd, created.leaf.c_str(), 0);
        return Status::write_failed;
    }
    state_->renamed = true;
    return Status::ok;
}

bool OutputFile::replaces() const
{
    return !state_->created.target.empty();
}

void OutputFile::remove()
{
    if (state_->stream) {
        std::fclose(state_->stream);
        state_->stream = nullptr;
    }
    const NewFile &created = state_->created;
    if (!state_->renamed)
        unlinkat(created.parent_fd, created.leaf.c_str(), 0);
    else
        unlinkat(created.parent_fd, created.target.c_str(), 0);
}

int OutputFile::directory_fd() const { return state_->created.parent_fd; }
const char *OutputFile::name_in_directory() const { return state_->created.leaf.c_str(); }

}  // namespace oxu
