// SPDX-License-Identifier: MIT
// Replacing a file that is marked read-only (oxu extract -f, -u) on
// Windows.  There the system refuses a rename over such a file, where a
// POSIX rename ignores the file's mode, so that -f replaces it on Linux;
// a user expects the same on both.  The mark is cleared only when the
// rename has been refused, only on a plain file (a link or a folder at the
// name is never touched: the file is opened itself, relative to its
// folder's handle, never through a link), and it is put back when the
// rename fails again.  One pure rule over the steps, which every build
// compiles and its tests drive with stand-in steps; windows.cpp gives it
// the system's.
#pragma once

namespace oxu::platform {

// What one rename over a file gives.
enum class RenameResult {
    done,
    refused,  // access denied: what a read-only file at the target gives
    failed    // anything else
};

// Renames over a file that may be marked read-only: `rename()` tries the
// rename (a RenameResult); `target` is the file at the rename's target,
// with
//   bool read_only_file()          a plain file (no link, no folder)
//                                  marked read-only stands there;
//   bool set_read_only(bool on)    sets or clears the mark of that plain
//                                  file (false when it cannot, or when
//                                  something else stands there now).
// True when the rename was done.
template <typename Rename, typename Target>
bool rename_over_read_only(Rename &&rename, Target &target)
{
    const RenameResult first = rename();
    if (first != RenameResult::refused)
        return first == RenameResult::done;
    // Refused for another reason (a file in use, a folder's rights): left
    // as it is.
    if (!target.read_only_file() || !target.set_read_only(false))
        return false;
    if (rename() == RenameResult::done)
        return true;
    target.set_read_only(true);
    return false;
}

}  // namespace oxu::platform
