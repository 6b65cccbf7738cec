// SPDX-License-Identifier: MIT
// What the library asks of the operating system, behind one small interface:
// reading the archive at positions, the walk below the output folder with
// its exclusive creations, the times of what it made, and the number of
// CPUs.  posix.cpp implements it with descriptors and the *at() calls,
// windows.cpp with handles and the native calls relative to a folder
// handle; the build compiles one of the two.  Nothing else in the library
// knows which system it runs on.
//
// Every name given to the folder calls is one path component, never a path,
// and is reached from the handle of the folder that holds it, so that no
// link (symbolic link, junction, mount point: any reparse point) below the
// output folder is followed, also not one put in place of a folder while a
// run goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace oxu::platform {

// A descriptor (POSIX) or a HANDLE (Windows); -1 is none on both.
using NativeHandle = std::intptr_t;
constexpr NativeHandle no_handle = -1;

void close_handle(NativeHandle handle) noexcept;

// An open descriptor or handle that closes itself.
class Handle {
public:
    Handle() = default;
    explicit Handle(NativeHandle handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept : handle_(other.release()) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    NativeHandle get() const { return handle_; }
    bool valid() const { return handle_ != no_handle; }
    NativeHandle release()
    {
        const NativeHandle handle = handle_;
        handle_ = no_handle;
        return handle;
    }
    void reset()
    {
        if (handle_ != no_handle)
            close_handle(release());
    }

private:
    NativeHandle handle_ = no_handle;
};

// ---- The archive -----------------------------------------------------------

// Opens a file for reading, never waiting (a named pipe with no writer).  A
// folder is refused, and on POSIX anything but a regular file or a block
// device (pipes, sockets, character devices: positioned reads need a file
// or a disk).  On failure the handle is invalid and `error` says why, after
// the quoted path as the system shows it.
Handle open_for_reading(const std::string &path, std::string &error);

// A handle of its own on the file behind a caller's descriptor (a C
// runtime descriptor on Windows), which stays the caller's.  A folder or a
// bad descriptor is refused with `error`.
Handle duplicate_descriptor(int fd, std::string &error);

// The size of what the handle reads as a C stream finds it (a seek to the
// end), or -1 when it has no end (a pipe).
int64_t input_size(NativeHandle handle);

// Reads up to n bytes at `pos` without moving any shared offset: several
// threads may read one handle at once.  Returns the count, short only at
// the end or on a read error; then *error (when given) gets the error as
// an errno value (0: the end, not an error).
size_t read_at(NativeHandle handle, int64_t pos, uint8_t *dest, size_t n, int *error = nullptr);

// ---- The folders below the output path -------------------------------------

enum class Kind { none, directory, link, other };  // link: any reparse point
enum class Result {
    done,    // made, opened or changed
    exists,  // something already stands at the name
    link,    // a link stands at the name: not followed, nothing done
    failed,  // missing, no folder, or refused by the system
};

// The calls of the disk writer on the folders below its output folder.
// The disk writer takes the system's; the tests give it a fake one, to show
// what a link met on the way, or swapped in on the way, does.
class FileSystem {
public:
    // The output folder: the user's path, so a link there is followed ("":
    // the current folder).
    virtual Handle open_folder(const std::string &path) const = 0;
    // What stands at `name` in `dir`, without following a link.
    virtual Kind kind_at(NativeHandle dir, const std::string &name) const = 0;
    // Opens the folder `name` in `dir` for the next step of a walk; a link
    // there is never followed (link), anything else that is not a folder
    // fails.
    virtual Handle open_directory_at(NativeHandle dir, const std::string &name,
                                     Result &result) const = 0;
    // Opens the folder at `path` in `dir` in one call: `path` is folder
    // names joined by "/" (no empty, "." or ".." one), and the folder is the
    // one a walk of open_directory_at over them reaches, none of them a
    // link.  Invalid for any failure, a link on the way included: the
    // caller then walks the components one by one, which tells why.
    // `unsupported` is set when the system has no such call (it never will
    // then); a system that says nothing has none.
    virtual Handle open_path_at(NativeHandle dir, const std::string &path,
                                bool &unsupported) const
    {
        (void)dir, (void)path;
        unsupported = true;
        return Handle();
    }
    // Makes the folder `name` in `dir` (the system's default permissions);
    // exists when anything stands there.
    virtual Result make_directory_at(NativeHandle dir, const std::string &name) const = 0;
    // Creates the file `name` in `dir` exclusively, for writing, never
    // through a link; exists when anything stands there.
    virtual Handle create_file_at(NativeHandle dir, const std::string &name,
                                  Result &result) const = 0;
    // True when create_file_at gives exists for anything that stands at
    // the name (a file, a folder, a link of any kind, anything else), so
    // that a look before the creation tells nothing more.
    virtual bool creation_tells_existing() const { return false; }
    // Sets the access and modification times of what stands at `name` in
    // `dir` to `seconds` since 1970, never of or through a link.
    virtual Result set_times_at(NativeHandle dir, const std::string &name,
                                int64_t seconds) const = 0;
    // Removes the file `name` in `dir` (a file that this run created).
    virtual void remove_at(NativeHandle dir, const std::string &name) const = 0;
    // True when a regular file stands at `name` in `dir` (not following a
    // link), with its modification time in seconds since 1970.  A system
    // that does not say never has a file replaced.
    virtual bool regular_file_at(NativeHandle dir, const std::string &name,
                                 int64_t &modified) const
    {
        (void)dir, (void)name, (void)modified;
        return false;
    }
    // Renames `from` in `dir` to `to` in `dir`, replacing what stands there
    // (a link itself, never what it points to).
    virtual Result rename_at(NativeHandle dir, const std::string &from,
                             const std::string &to) const
    {
        (void)dir, (void)from, (void)to;
        return Result::failed;
    }

protected:
    // Never deleted through this interface: the system's is a constant.
    ~FileSystem() = default;
};

// The system's own file system.
const FileSystem &system_file_system();

// Removes the file `name` in the folder `dir`, from a handler of an
// interrupt: async-signal-safe on POSIX (unlinkat); on Windows, where the
// handler runs on a thread of its own, the file is marked for deletion
// and goes when its last handle closes.
void remove_file_at(NativeHandle dir, const char *name) noexcept;

// A C stream ("wb") over a file that create_file_at made.  On success the
// stream owns the handle and `file` is left empty; on failure (null) `file`
// may have been closed as well.
std::FILE *open_stream(Handle &file);

// ---- Names -----------------------------------------------------------------

// The separator of this system's paths: '/' on POSIX, '\\' on Windows,
// where stored names also keep their backslashes (and a '/' in them
// separates folders too).
char path_separator();

// A stored name (or a name a caller made of one) as this system's file
// names take it: on POSIX, where names are bytes, the bytes as they are; on
// Windows, where names are characters, the characters they stand for by
// the library's rule (valid UTF-8 as it is, anything else as code page
// 437), as UTF-8.  The separators and the "." and ".." components stay.
std::string name_for_system(std::string name);

// True when one component of a stored name would mean more on this system
// than an entry of its folder (Windows: windows_names.h); never on POSIX,
// where the folder walk refuses ".." and links by itself.
bool component_is_unsafe(const std::string &component);

// ---- The machine -----------------------------------------------------------

// The CPUs this process may run on (its affinity), at least 1.
unsigned cpu_count();

// A region of `bytes` bytes of memory that is committed page by page as it
// is first touched, asked for in large pages where the system offers them
// (a fresh page costs a fault each; large pages cost one fault per 2 MiB),
// or nullptr.  Give it back with unmap_region(region, bytes).
uint8_t *map_region(size_t bytes) noexcept;
void unmap_region(uint8_t *region, size_t bytes) noexcept;

// Owns one region of map_region: given back when it goes; empty when the
// system refused it (or none was asked for).
class MappedRegion {
public:
    MappedRegion() = default;
    explicit MappedRegion(size_t bytes) noexcept : data_(map_region(bytes)), size_(data_ ? bytes : 0) {}
    ~MappedRegion() { unmap_region(data_, size_); }
    MappedRegion(MappedRegion &&other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    MappedRegion &operator=(MappedRegion &&other) noexcept
    {
        if (this != &other) {
            unmap_region(data_, size_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    MappedRegion(const MappedRegion &) = delete;
    MappedRegion &operator=(const MappedRegion &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t *data_ = nullptr;  // the region, or nullptr
    size_t size_ = 0;          // its bytes (0 when there is none)
};

// Holds every signal back from the calling thread while it lives, so that
// the threads it starts meanwhile (which inherit the mask) never take one:
// a client's handlers run on its own threads.  Nothing on Windows, which
// has no such signals.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace oxu::platform
