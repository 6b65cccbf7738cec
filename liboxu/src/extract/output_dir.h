// SPDX-License-Identifier: MIT
// The output folder as an open folder handle, and every member reached
// from it one component at a time (through platform::FileSystem), so that
// no link below the output path is ever followed: not one that stood there
// before the run, and not one put in place of a directory while the run
// goes on.  The output path itself is the
// user's and may be a link.  The extraction decides what to print; this
// object only says how each attempt ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace oxu {

// A file that OutputDir::create_file made: the folder that holds it, its
// name there and its open handle.  The folder stays open as long as the
// object, so that the file can be removed by that name (interrupt.h).
struct NewFile {
    std::shared_ptr<const platform::Handle> parent;  // null: the output folder itself (see parent_handle)
    platform::NativeHandle parent_handle = platform::no_handle;  // the folder holding the file
    std::string leaf;                          // the file's name in that folder
    platform::Handle file;                     // open for writing
    const platform::FileSystem *file_system = nullptr;  // the one that made it
    std::string target;  // a replacement: the name of the file it replaces ("" for none);
                         // `leaf` is then a temporary name beside it

    // Removes the file (one that this run made).
    void remove() const { file_system->remove_at(parent_handle, leaf); }
};

class OutputDir {
public:
    enum class Outcome {
        done,    // made (or, for a directory, already there as a directory)
        exists,  // something already stands at the name
        link,    // a link stands on the way: unsafe, nothing done
        failed,  // a component is missing or no directory, or the system refused
        missing  // (look only) a directory on the way does not exist
    };

    // Opens the output path ("" or a path ending in "/"; empty: the current
    // directory).  When it cannot be opened, every later request fails.
    // The file system is the system's, or a test's stand-in; it must
    // outlive the object.  With `keep_path`, missing directories on the way
    // are made and the directories of the last path reached stay open (see
    // DiskWriterOptions::make_parents in oxu/extract.h).
    explicit OutputDir(const std::string &path,
                       const platform::FileSystem &file_system = platform::system_file_system(),
                       bool keep_path = false);

    // Makes the directory `name` ("/"-separated, relative, no ".."
    // components).  A name made only of separators and "." components is
    // the output folder itself: done.
    Outcome make_directory(const std::string &name);

    // Creates the file `name` exclusively, never through a link; on done,
    // `file` holds it open for writing.  When a regular file stands there
    // and `replace` (if set) returns true for its modification time, a
    // temporary file is created beside it instead (NewFile::target).
    Outcome create_file(const std::string &name, NewFile &file,
                        const std::function<bool(int64_t modified)> &replace = {});

    // What stands at `name`, making nothing: `kind`, and for a regular file
    // `regular` and its modification time.  done, missing (a directory on
    // the way does not exist: nothing stands there), link or failed.
    Outcome look(const std::string &name, platform::Kind &kind, bool &regular, int64_t &modified);

    // Folders opened so far (the output folder not counted).
    uint64_t folders_opened() const { return folders_opened_; }

    // Sets the access and modification times of what stands at `name` to
    // `seconds`, never through a link and never of a link (a link there is
    // left alone: link).  The output folder itself (an empty leaf) is done
    // without a change.
    Outcome set_times(const std::string &name, int64_t seconds);

private:
    using SharedHandle = std::shared_ptr<const platform::Handle>;
    struct Way {
        SharedHandle owned;    // the last directory opened on the way
        platform::NativeHandle parent = platform::no_handle;  // the directory that holds the leaf
        std::string leaf;      // empty: the name is the directory reached
    };
    // Opens every directory on the way to the last component of `name`,
    // making missing ones when `make` (kept path only).
    Outcome reach(const std::string &name, Way &way, bool make);
    // Reaches the folder that holds the last component of `name` in one
    // call of the file system (open_path_at) when the name has two folders
    // or more on its way; false when it cannot, leaving `way` as it was.
    bool reach_at_once(const std::string &name, Way &way);
    // The same over the kept path.
    Outcome reach_kept(const std::string &name, Way &way, bool make);
    // Opens the folder `component` in `dir`, making it first when it is
    // missing and `make`; invalid with the outcome on failure.
    platform::Handle open_step(platform::NativeHandle dir, const std::string &component, bool make,
                               Outcome &outcome);

    // One folder of the kept path: its name and, while it is among the
    // deepest max_open_folders, its handle.
    struct Level {
        std::string name;
        SharedHandle handle;
    };

    const platform::FileSystem &fs_;
    platform::Handle base_;
    bool keep_path_ = false;
    std::vector<Level> path_;       // the kept path, from the output folder down
    uint64_t folders_opened_ = 0;
    uint64_t temporaries_ = 0;      // temporary names handed out, for unique names
    bool whole_paths_ = true;       // the file system may resolve a path in one call
};

}  // namespace oxu
