// SPDX-License-Identifier: MIT
// The safe disk writer (oxu/extract.h): output names from the output path
// and the entry's name, refusal of names that would land outside the
// output folder, and link-safe, exclusive creation through OutputDir.  A
// file's bytes go through a C stream on its handle, so that a write
// failure that shows only when the stream is flushed or closed is caught
// by close().  A replacement is written under a temporary name and renamed
// over the old file by close().  Names are judged and walked as the system
// takes them (platform::name_for_system: characters on Windows, where a
// code page's superscript digit can make a device name), and shown in
// output_name() as they are stored.
#include "oxu/extract.h"

#include <cstdio>
#include <functional>

#include "extract/output_dir.h"

namespace oxu {

struct DiskWriter::State {
    DiskWriterOptions options;
    OutputDir output;

    explicit State(DiskWriterOptions writer_options)
        : options(std::move(writer_options)),
          output(options.output_path, platform::system_file_system(), options.make_parents)
    {
    }
};

struct OutputFile::State {
    NewFile created;        // the directory holding the file (kept open) and its name
    FILE *stream = nullptr; // the open file, or null once closed
    bool renamed = false;   // a replacement put in place by close()
};

namespace {

// The output path as a prefix: empty, or ending in the separator.
std::string as_prefix(std::string path)
{
    if (!path.empty() && path.back() != platform::path_separator())
        path += platform::path_separator();
    return path;
}

// The entry's name below the output folder: all of it, or what follows its
// last separator with junk_paths.  The stored name (system_name()), or
// the caller's Entry::name with its '/' as this system's separator.
std::string stored_part(const Entry &entry, const DiskWriterOptions &options)
{
    std::string name;
    if (options.use_entry_name) {
        name = entry.name;
        for (char &c : name)
            if (c == '/')
                c = platform::path_separator();
    } else {
        name = system_name(entry);
    }
    if (options.junk_paths) {
        const size_t separator = name.rfind(platform::path_separator());
        if (separator != std::string::npos)
            name.erase(0, separator + 1);
    }
    return name;
}

bool is_separator(char c) { return c == '/' || c == platform::path_separator(); }

// True when the name (as the system takes it: name_for_system) would be
// opened or created outside the output path, or would mean something else
// there than a file or folder of its own: it
// begins with a separator, it has a ".." component or one the system reads
// as more than a name (a drive, a device, ...: platform.h), or, with
// junk_paths, it still holds a '/' (a folder) where the system's separator
// is the backslash.
bool is_unsafe(const std::string &name, bool junk_paths)
{
    if (!name.empty() && is_separator(name[0]))
        return true;
    if (junk_paths && name.find('/') != std::string::npos)
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        const std::string component = name.substr(start, end - start);
        if (component == ".." || platform::component_is_unsafe(component))
            return true;
        start = end + 1;
    }
    return false;
}

// The name as the folder walk takes it: '/'-separated.
std::string walk_name(std::string name)
{
    for (char &c : name)
        if (c == platform::path_separator())
            c = '/';
    return name;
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
    return state_->options.output_path + stored_part(entry, state_->options);
}

CreateOutcome DiskWriter::create(const Entry &entry, std::unique_ptr<OutputFile> &file)
{
    file.reset();
    const bool junk_paths = state_->options.junk_paths;
    if (entry.is_directory() && junk_paths)
        return CreateOutcome::passed_over;
    const std::string part = platform::name_for_system(stored_part(entry, state_->options));
    if (is_unsafe(part, junk_paths))
        return CreateOutcome::unsafe_name;
    if (entry.is_directory())
        return outcome_of(state_->output.make_directory(walk_name(part)),
                          CreateOutcome::directory_created);

    auto made = std::make_unique<OutputFile::State>();
    std::function<bool(int64_t)> replace;
    if (state_->options.replace_existing)
        replace = [&](int64_t modified) { return state_->options.replace_existing(entry, modified); };
    const CreateOutcome outcome =
        outcome_of(state_->output.create_file(walk_name(part), made->created, replace),
                   CreateOutcome::file_created);
    if (outcome != CreateOutcome::file_created)
        return outcome;
    made->stream = platform::open_stream(made->created.file);
    if (!made->stream) {
        made->created.file.reset();
        made->created.remove();
        return CreateOutcome::cannot_create;
    }
    file.reset(new OutputFile(std::move(made)));
    return CreateOutcome::file_created;
}

bool DiskWriter::set_times(const Entry &entry, int64_t seconds)
{
    const bool junk_paths = state_->options.junk_paths;
    if (entry.is_directory() && junk_paths)
        return false;  // passed over by create()
    const std::string part = platform::name_for_system(stored_part(entry, state_->options));
    return !is_unsafe(part, junk_paths) &&
           state_->output.set_times(walk_name(part), seconds) == OutputDir::Outcome::done;
}

DiskWriter::Standing DiskWriter::look(const Entry &entry)
{
    using Kind = Standing::Kind;
    Standing standing;
    const bool junk_paths = state_->options.junk_paths;
    if (entry.is_directory() && junk_paths) {
        standing.kind = Kind::passed_over;
        return standing;
    }
    const std::string part = platform::name_for_system(stored_part(entry, state_->options));
    if (is_unsafe(part, junk_paths)) {
        standing.kind = Kind::unsafe;
        return standing;
    }
    platform::Kind kind = platform::Kind::none;
    bool regular = false;
    switch (state_->output.look(walk_name(part), kind, regular, standing.modified)) {
    case OutputDir::Outcome::done:
        standing.kind = kind == platform::Kind::none        ? Kind::nothing
                        : kind == platform::Kind::directory ? Kind::directory
                        : regular                           ? Kind::file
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

char path_separator() { return platform::path_separator(); }

std::string system_name(const Entry &entry)
{
    if (platform::path_separator() == '/')
        return entry.name;
    return entry.raw_name.substr(0, entry.raw_name.find('\0'));
}

void remove_interrupted_file(int directory_fd, const char *name) noexcept
{
    platform::remove_file_at(directory_fd, name);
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
    const platform::FileSystem &fs = *created.file_system;
    const platform::Kind standing = fs.kind_at(created.parent_handle, created.target);
    int64_t modified = 0;
    if ((standing != platform::Kind::none &&
         !fs.regular_file_at(created.parent_handle, created.target, modified)) ||
        fs.rename_at(created.parent_handle, created.leaf, created.target) !=
            platform::Result::done) {
        created.remove();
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
        created.remove();
    else
        created.file_system->remove_at(created.parent_handle, created.target);
}

int OutputFile::directory_fd() const { return static_cast<int>(state_->created.parent_handle); }
const char *OutputFile::name_in_directory() const { return state_->created.leaf.c_str(); }

}  // namespace oxu
