// SPDX-License-Identifier: MIT
// liboxu: the safe disk writer.  Turns entries into files and directories
// below one output folder, so that every client extracts by the same rules:
//  - names that would land outside the output folder (an absolute name, a
//    ".." component) are refused;
//  - nothing that exists is overwritten: anything standing at a name
//    (a file, a link, also a dangling one, a pipe) counts as existing, and
//    files are created exclusively (O_EXCL), so nothing that appears
//    meanwhile is overwritten either.
//
// Use: create() an output for an entry; for a file, extract the entry into
// the OutputFile (it is an oxu::Sink) with Reader::extract, then close() it.
//
// Threads: a DiskWriter is used by one thread at a time; different
// DiskWriters are independent.
#pragma once

#include <memory>
#include <string>

#include "oxu/reader.h"

namespace oxu {

struct DiskWriterOptions {
    // The output folder, as given by the user ("" is the current folder;
    // a trailing '/' is optional).  The folder itself may be a link.
    std::string output_path;
    // Write files without their stored directories; directory entries are
    // then passed over.
    bool junk_paths = false;
};

// What create() did with an entry.
enum class CreateOutcome {
    file_created,        // an OutputFile is open for the member's bytes
    directory_created,   // a directory entry: made, or it already existed
    passed_over,         // a directory entry with junk_paths: nothing to do
    unsafe_name,         // the name would land outside the output folder: nothing made
    exists,              // something stands at the output name: left alone
    cannot_create        // the file or directory could not be made
};

// A file being written: a Sink for Reader::extract.
class OutputFile : public Sink {
public:
    ~OutputFile() override;  // closes an open file (keeping it), as close() without the check
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool write(const uint8_t *data, size_t size) override;

    // Flushes and closes the file.  Status::ok, or Status::write_failed when
    // a write, the flush or the close failed (the file is kept: the caller
    // reports it).
    Status close();

    // Removes the file (after a failure the caller does not want to keep).
    void remove();

    struct State;

private:
    friend class DiskWriter;
    explicit OutputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class DiskWriter {
public:
    explicit DiskWriter(DiskWriterOptions options);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    // The name the entry is written under: the output path joined to the
    // entry's name (its last component only, with junk_paths).
    std::string output_name(const Entry &entry) const;

    // Makes the directory of a directory entry, or creates the file of a
    // file entry exclusively (mode 0666 less the umask) and sets `file`.
    // Does not create missing parent directories.
    CreateOutcome create(const Entry &entry, std::unique_ptr<OutputFile> &file);

private:
    DiskWriterOptions options_;
};

}  // namespace oxu
