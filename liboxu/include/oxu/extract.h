// SPDX-License-Identifier: MIT
// liboxu: the safe disk writer.  Turns entries into files and directories
// below one output folder, so that every client extracts by the same rules:
//  - names that would land outside the output folder (an absolute name, a
//    ".." component) are refused;
//  - no link below the output folder is followed, neither one that stood
//    there before nor one put in place of a directory meanwhile: every
//    member is reached from the folder's descriptor one component at a
//    time, never through a link (a link on the way makes the name unsafe);
//  - nothing that exists is overwritten unless the caller asks for it:
//    anything standing at a name (a file, a link, also a dangling one, a
//    pipe) counts as existing, and files are created exclusively, so
//    nothing that appears meanwhile is overwritten either.  A caller may
//    have regular files replaced (DiskWriterOptions::replace_existing):
//    the member is written to a temporary file beside it that is renamed
//    over it once complete, so the old file stays whole until then and a
//    link is never written through; a directory or a link at the name is
//    never replaced;
//  - the file being written can be removed by a signal handler when the run
//    is interrupted: OutputFile gives its directory descriptor and name for
//    unlinkat, which is async-signal-safe.
//
// Use: create() an output for an entry; for a file, extract the entry into
// the OutputFile (it is an oxu::Sink) with Reader::extract, then close() it.
// Nothing here prints: the outcomes say what happened.
//
// Threads: a DiskWriter and its OutputFiles are used by one thread at a
// time; different DiskWriters are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "oxu/export.h"
#include "oxu/reader.h"

namespace oxu {

struct DiskWriterOptions {
    // The output folder, as given by the user ("" is the current folder;
    // a trailing '/' is optional).  The folder itself may be a link: it is
    // the user's path.  It is opened once, by the DiskWriter's constructor.
    std::string output_path;
    // Write files without their stored directories; directory entries are
    // then passed over.
    bool junk_paths = false;
    // Make the missing directories on the way to a member, by the same
    // rules as a directory entry's (never through a link), and keep the
    // directories of the current path open from one member to the next, so
    // that members in the same deep folder cost no new walk: each create()
    // opens only the components in which its name differs from the one
    // before (the deepest max_open_folders directories stay open; above
    // them a walk starts again from the output folder).  A directory on the
    // kept path that is moved away during the run keeps the members of its
    // path; a link put in its place is never followed.  The name is judged
    // first: nothing is made for a name that is refused as unsafe.
    bool make_parents = false;
    // When set, called for a regular file that stands at a member's name,
    // with its modification time in seconds since the epoch: true has the
    // file replaced (see the head of this file), false leaves it (exists).
    // Null: nothing is replaced.
    std::function<bool(const Entry &entry, int64_t modified)> replace_existing;
    // Write each entry under Entry::name as the caller left it (a program
    // that decodes stored names to UTF-8 with a code page of the user's
    // choice, or strips leading folders, changes it) instead of under
    // system_name().  Where the separator is '/', the two are the same
    // until the caller changes the name; where it is the backslash, the
    // name's '/' become backslashes.  The same rules hold for it.
    bool use_entry_name = false;
    // Room for settings of later minor versions (the structure keeps its
    // size; a program built against this version passes zeros): leave it.
    uint64_t reserved[4] = {};
};

// Directories kept open by a DiskWriter with make_parents.
constexpr size_t max_open_folders = 64;

// What create() did with an entry.
enum class CreateOutcome {
    file_created,        // an OutputFile is open for the member's bytes
    directory_created,   // a directory entry: made, or it already existed as a directory
    passed_over,         // a directory entry with junk_paths: nothing to do
    unsafe_name,         // the name would land outside the folder, or a link is on its way
    exists,              // something stands at the output name: left alone
    cannot_create        // a component on the way is missing or no directory, the output
                         // folder cannot be opened, or the system refused
};

// A file being written: a Sink for Reader::extract.  Writes are buffered.
class OXU_CXX_API OutputFile : public Sink {
public:
    ~OutputFile() override;  // closes a file still open (keeping it), without a check
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Appends bytes; false when the system refused them.
    bool write(const uint8_t *data, size_t size) override;

    // Flushes and closes the file, and puts a replacement in place of the
    // old file.  Status::ok, or Status::write_failed when the flush, the
    // close or the rename failed (a new file is kept: the caller reports
    // it; a replacement that cannot be put in place is removed and the old
    // file stays, also when a directory or a link has taken its name
    // meanwhile).  A second call does nothing and returns Status::ok.
    Status close();

    // Removes the file (for a caller that does not want to keep it).  For
    // a replacement, the temporary file goes and the old file stays.
    void remove();

    // True when the file replaces one that stood at the name: until
    // close() it is written under a temporary name beside it (the name that
    // name_in_directory() gives), and close() renames it over the old one.
    bool replaces() const;

    // For a signal handler that removes the file of an interrupted run:
    // unlinkat(directory_fd(), name_in_directory(), 0).  Both stay valid
    // as long as the OutputFile.
    int directory_fd() const;
    const char *name_in_directory() const;

    struct State;

private:
    friend class DiskWriter;
    explicit OutputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// This build's path separator: '/', or '\\' in the Windows build, which
// keeps stored names as they are, backslashes and all (and where a '/' in
// them separates folders as well).
OXU_CXX_API char path_separator();

// The entry's name as this build shows it and writes it: Entry::name where
// the separator is '/'; where it is the backslash, the stored name up to
// its first NUL, unconverted (Windows' file system, whose names are
// characters, gets it as valid UTF-8 if it is that, else as code page 437).
OXU_CXX_API std::string system_name(const Entry &entry);

// Removes the file of an interrupted run, given as an OutputFile gives it
// (directory_fd(), name_in_directory()): async-signal-safe on POSIX
// (unlinkat); on Windows, where a console's control handler runs on a
// thread of its own, the file is marked for deletion and goes when the
// process ends.
OXU_CXX_API void remove_interrupted_file(int directory_fd, const char *name) noexcept;

class OXU_CXX_API DiskWriter {
public:
    // Opens the output folder; when it cannot be opened, every create()
    // gives CreateOutcome::cannot_create.
    explicit DiskWriter(DiskWriterOptions options);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    // The name the entry is written under: the output path joined to the
    // entry's system_name() (its last component only, with junk_paths).
    std::string output_name(const Entry &entry) const;

    // Makes the directory of a directory entry, or creates the file of a
    // file entry exclusively (mode 0666 less the umask) and sets `file`.
    // Missing parent directories are made with make_parents, otherwise
    // they give cannot_create.
    CreateOutcome create(const Entry &entry, std::unique_ptr<OutputFile> &file);

    // What stands at the entry's output name now, reached as create() does
    // but making nothing (for a dry run, and for a caller that wants to
    // know whether create() made a directory anew).  A missing directory
    // on the way means nothing stands there.
    struct Standing {
        enum class Kind {
            nothing,      // nothing: create() would make it
            directory,
            file,         // a regular file; `modified` holds its time
            other,        // a link, a pipe, a device, ...
            unsafe,       // create() would refuse the name (unsafe_name)
            unreachable,  // something on the way is no directory, or the system refused
            passed_over   // a directory entry with junk_paths
        };
        Kind kind = Kind::nothing;
        int64_t modified = 0;  // seconds since the epoch, for a file
    };
    Standing look(const Entry &entry);

    // Directories opened so far, the folder itself not counted: the work
    // of the walks, for tests and statistics.
    uint64_t folders_opened() const;

    // Sets the access and modification times of the entry's output (the
    // directory of a directory entry, or a file after its close()) to
    // `seconds` since the epoch, reaching it as create() does: from the
    // output folder one component at a time, never through a link, and
    // never changing a link itself.  False when the name is unsafe or its
    // way holds a link, when it cannot be reached, or when the system
    // refused.  A name that is the output folder itself changes nothing.
    bool set_times(const Entry &entry, int64_t seconds);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace oxu
