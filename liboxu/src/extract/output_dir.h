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
#include <string>

#include "platform/platform.h"

namespace oxu {

// A file that OutputDir::create_file made: the folder that holds it, its
// name there and its open handle.  The folder stays open as long as the
// object, so that the file can be removed by that name (interrupt.h).
struct NewFile {
    platform::Handle parent;                   // invalid: the output folder itself (see parent_handle)
    platform::NativeHandle parent_handle = platform::no_handle;  // the folder holding the file
    std::string leaf;                          // the file's name in that folder
    platform::Handle file;                     // open for writing
    const platform::FileSystem *file_system = nullptr;  // the one that made it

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
    };

    // Opens the output path ("" or a path ending in "/"; empty: the current
    // directory).  When it cannot be opened, every later request fails.
    // The file system is the system's, or a test's stand-in; it must
    // outlive the object.
    explicit OutputDir(const std::string &path,
                       const platform::FileSystem &file_system = platform::system_file_system());

    // Makes the directory `name` ("/"-separated, relative, no ".."
    // components).  A name made only of separators and "." components is
    // the output folder itself: done.
    Outcome make_directory(const std::string &name);

    // Creates the file `name` exclusively, never through a link; on done,
    // `file` holds it open for writing.
    Outcome create_file(const std::string &name, NewFile &file);

    // Sets the access and modification times of what stands at `name` to
    // `seconds`, never through a link and never of a link (a link there is
    // left alone: link).  The output folder itself (an empty leaf) is done
    // without a change.
    Outcome set_times(const std::string &name, int64_t seconds);

private:
    struct Way {
        platform::Handle owned;  // the last directory opened on the way
        platform::NativeHandle parent = platform::no_handle;  // the directory that holds the leaf
        std::string leaf;      // empty: the name is the directory reached
    };
    // Opens every directory on the way to the last component of `name`.
    Outcome reach(const std::string &name, Way &way) const;

    const platform::FileSystem &fs_;
    platform::Handle base_;
};

}  // namespace oxu
