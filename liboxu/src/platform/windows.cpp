// SPDX-License-Identifier: MIT
// The platform interface (platform.h) on Windows: handles, positioned reads
// (ReadFile at an offset), and the folder calls made with NtCreateFile
// relative to the handle of the folder that holds the name
// (RootDirectory), so that every step of a walk starts from a handle and
// never from a path.
//
// Links: every open below the output folder asks for the reparse point
// itself (FILE_OPEN_REPARSE_POINT) and then looks at its attributes, and
// at those that the folder lists for the name (NtQueryAttributesFile,
// which shows a reparse point's own); what carries
// FILE_ATTRIBUTE_REPARSE_POINT (a symbolic link, a junction, a mount
// point) is closed again and reported as a link, never entered.  The look
// at the name is for Wine, whose opens follow a Unix symbolic link
// whatever they ask, and which shows one as a reparse point only there.
// Names are looked up without regard to case (OBJ_CASE_INSENSITIVE), as the
// file system compares them, so that "A.TXT" meets an existing "a.txt".
// A replacement is renamed over the old file by its handle, to a name in
// the folder given by the folder's handle (FileRenameInformation with a
// RootDirectory), so that the old file is swapped whole and no path is
// walked again.
//
// Names: a stored name becomes characters as a whole (name_for_system:
// valid UTF-8 as UTF-8, anything else as code page 437), so the components
// given here are UTF-8; they become UTF-16 by the same rule
// (windows_names.h).  Paths given by the user
// (the archive, the output folder) are UTF-8 when they are valid UTF-8 and
// in the process's ANSI code page otherwise, and may be of any length (the
// \\?\ form is used past the classic limit).
#include "platform/platform.h"
#include "platform/windows_names.h"
#include "platform/windows_replace.h"

#include "oxu/names.h"

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

// In ntdll, not declared by the headers of the cross compiler.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE dir, HANDLE event, PIO_APC_ROUTINE routine,
                                               PVOID context, PIO_STATUS_BLOCK io, PVOID info,
                                               ULONG length, FILE_INFORMATION_CLASS info_class,
                                               BOOLEAN single_entry, PUNICODE_STRING mask,
                                               BOOLEAN restart_scan);

namespace oxu::platform {

namespace {

HANDLE handle_of(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle native(HANDLE handle)
{
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? no_handle
                                                               : reinterpret_cast<NativeHandle>(handle);
}

std::wstring wide(const std::u16string &text) { return std::wstring(text.begin(), text.end()); }

// A component of a stored name, as the file system gets it.
std::wstring name_to_wide(const std::string &bytes) { return wide(name_to_utf16(bytes)); }

// A path of the user's: UTF-8 if valid, otherwise the ANSI code page.
std::wstring path_to_wide(const std::string &path)
{
    bool valid;
    const std::u16string utf16 = utf8_to_utf16(path, valid);
    if (valid)
        return wide(utf16);
    const int needed = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0);
    std::wstring result(static_cast<size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), result.data(),
                            needed);
    return result;
}

constexpr NTSTATUS status_access_denied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS status_name_collision = static_cast<NTSTATUS>(0xC0000035L);
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes of an open file (0 when they cannot be read).
ULONG attributes_of(HANDLE file)
{
    FILE_BASIC_INFORMATION info{};
    IO_STATUS_BLOCK io{};
    if (!NT_SUCCESS(NtQueryInformationFile(file, &io, &info, sizeof info, FileBasicInformation)))
        return 0;
    return info.FileAttributes;
}

// The component `name` of the folder `dir`, as the native calls take it;
// it points into `name`, which must outlive it.
class RelativeName {
public:
    RelativeName(HANDLE dir, const std::wstring &name)
    {
        string_.Buffer = const_cast<PWSTR>(name.c_str());
        string_.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
        string_.MaximumLength = string_.Length;
        InitializeObjectAttributes(&attributes_, &string_, OBJ_CASE_INSENSITIVE, dir, nullptr);
    }
    RelativeName(const RelativeName &) = delete;
    RelativeName &operator=(const RelativeName &) = delete;

    static bool fits(const std::wstring &name) { return !name.empty() && name.size() <= 32767; }
    OBJECT_ATTRIBUTES *get() { return &attributes_; }

private:
    UNICODE_STRING string_{};
    OBJECT_ATTRIBUTES attributes_{};
};

constexpr NTSTATUS status_name_invalid = static_cast<NTSTATUS>(0xC0000033L);

// NtCreateFile of the component `name` relative to the folder `dir`, never
// following a reparse point.
NTSTATUS open_relative(HANDLE dir, const std::wstring &name, ACCESS_MASK access,
                       ULONG disposition, ULONG options, HANDLE &out)
{
    out = nullptr;
    if (!RelativeName::fits(name))
        return status_name_invalid;
    RelativeName relative(dir, name);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(&out, access | SYNCHRONIZE, relative.get(), &io, nullptr,
                        FILE_ATTRIBUTE_NORMAL, share_all, disposition,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0);
}

// The attributes of what stands at `name` in `dir` as its folder lists it:
// a reparse point's own, never its target's.  Read from a listing of the
// folder through a handle of its own (reopened from `dir`, so that the
// name is the first and only pattern the listing gets); a name with the
// listing's wildcards is not looked up.  Sets `found`.
ULONG attributes_at(HANDLE dir, const std::wstring &name, bool &found)
{
    found = false;
    if (!RelativeName::fits(name) || name.find_first_of(L"*?<>\"") != std::wstring::npos)
        return 0;
    // The empty name relative to a folder opens the folder again.
    const std::wstring itself;
    RelativeName folder(dir, itself);
    HANDLE listing;
    IO_STATUS_BLOCK opening{};
    if (!NT_SUCCESS(NtCreateFile(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, folder.get(),
                                 &opening, nullptr, FILE_ATTRIBUTE_NORMAL, share_all, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0)))
        return 0;
    const Handle opened(native(listing));
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(name.c_str());
    mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
    // Room for the record and the longest name.
    std::vector<ULONGLONG> record((sizeof(FILE_BOTH_DIR_INFORMATION) + 65536) / sizeof(ULONGLONG));
    IO_STATUS_BLOCK io{};
    if (!NT_SUCCESS(NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, record.data(),
                                         static_cast<ULONG>(record.size() * sizeof(ULONGLONG)),
                                         FileBothDirectoryInformation, TRUE, &mask, TRUE)))
        return 0;
    found = true;
    ULONG attributes;
    std::memcpy(&attributes,
                reinterpret_cast<const unsigned char *>(record.data()) +
                    offsetof(FILE_BOTH_DIR_INFORMATION, FileAttributes),
                sizeof attributes);
    return attributes;
}

// The attributes of `file`, just opened at `name` in `dir`, with the
// reparse attribute also when only the folder's entry shows it.  An open
// asked not to follow a reparse point shows the point itself; Wine,
// though, follows a Unix symbolic link in any open and shows one (to a
// folder) as a reparse point only in the folder's listing, which is read
// once the open is done, so that a link put in place meanwhile is seen as
// well.
ULONG attributes_of_opened(HANDLE dir, const std::wstring &name, HANDLE file)
{
    bool found;
    const ULONG listed = attributes_at(dir, name, found);
    return attributes_of(file) | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A path of the user's as UTF-16, in the \\?\ form when it is long.
std::wstring user_path(const std::string &path)
{
    std::wstring wide = path_to_wide(path);
    if (wide.size() < 240)
        return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return wide;
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0)
        return full.compare(0, 4, L"\\\\?\\") == 0 ? full : L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A file time (100-nanosecond steps since 1601) as whole seconds since
// 1970, rounded down also before 1970.
int64_t seconds_since_1970(int64_t ticks)
{
    constexpr int64_t per_second = 10000000;
    int64_t seconds = ticks / per_second;
    if (ticks % per_second < 0)
        --seconds;
    return seconds - INT64_C(11644473600);
}

// The read-only mark of the file at a rename's target, for
// rename_over_read_only (windows_replace.h).  The file is opened itself
// from its folder's handle, never through a reparse point, and only for as
// long as its attributes are read or set: an open handle would stop the
// rename.
class ReadOnlyMark {
public:
    ReadOnlyMark(HANDLE dir, const std::wstring &name) : dir_(dir), name_(name) {}

    bool read_only_file() const
    {
        HANDLE file;
        if (!NT_SUCCESS(open_relative(dir_, name_, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE, file)))
            return false;
        const Handle opened(native(file));
        return plain_read_only(attributes_of_opened(dir_, name_, file));
    }

    bool set_read_only(bool on) const
    {
        HANDLE file;
        if (!NT_SUCCESS(open_relative(dir_, name_, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_OPEN, FILE_NON_DIRECTORY_FILE, file)))
            return false;
        const Handle opened(native(file));
        const ULONG attributes = attributes_of_opened(dir_, name_, file);
        // What stands there now is looked at again: a link or a folder put
        // in its place is left alone.
        if (attributes == 0 ||
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            return false;
        FILE_BASIC_INFORMATION info{};  // times of zero: left as they are
        const ULONG changed = on ? attributes | FILE_ATTRIBUTE_READONLY
                                 : attributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY);
        info.FileAttributes = changed != 0 ? changed : FILE_ATTRIBUTE_NORMAL;
        IO_STATUS_BLOCK io{};
        return NT_SUCCESS(
            NtSetInformationFile(file, &io, &info, sizeof info, FileBasicInformation));
    }

private:
    static bool plain_read_only(ULONG attributes)
    {
        return (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    }

    HANDLE dir_;
    const std::wstring &name_;
};

class WindowsFileSystem final : public FileSystem {
public:
    constexpr WindowsFileSystem() = default;

    Handle open_folder(const std::string &path) const override
    {
        const std::wstring wide = path.empty() ? std::wstring(L".") : user_path(path);
        HANDLE dir = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                 share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
        Handle folder(native(dir));
        if (folder.valid() && !(attributes_of(dir) & FILE_ATTRIBUTE_DIRECTORY))
            folder.reset();
        return folder;
    }

    Kind kind_at(NativeHandle dir, const std::string &name) const override
    {
        const std::wstring wide = name_to_wide(name);
        bool found;
        ULONG attributes = attributes_at(handle_of(dir), wide, found);
        if (!found) {
            HANDLE file;
            if (!NT_SUCCESS(open_relative(handle_of(dir), wide, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                          0, file)))
                return Kind::none;
            attributes = attributes_of(file);
            CloseHandle(file);
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Kind::link;
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::directory : Kind::other;
    }

    Handle open_directory_at(NativeHandle dir, const std::string &name,
                             Result &result) const override
    {
        HANDLE folder;
        const std::wstring wide = name_to_wide(name);
        const NTSTATUS status =
            open_relative(handle_of(dir), wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                          FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE, folder);
        if (!NT_SUCCESS(status)) {
            result = kind_at(dir, name) == Kind::link ? Result::link : Result::failed;
            return Handle();
        }
        Handle opened(native(folder));
        const ULONG attributes = attributes_of_opened(handle_of(dir), wide, folder);
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            result = Result::link;  // opened as the reparse point itself: never entered
            return Handle();
        }
        result = attributes & FILE_ATTRIBUTE_DIRECTORY ? Result::done : Result::failed;
        return result == Result::done ? std::move(opened) : Handle();
    }

    Result make_directory_at(NativeHandle dir, const std::string &name) const override
    {
        HANDLE folder;
        const NTSTATUS status = open_relative(handle_of(dir), name_to_wide(name),
                                              FILE_LIST_DIRECTORY, FILE_CREATE,
                                              FILE_DIRECTORY_FILE, folder);
        if (NT_SUCCESS(status)) {
            CloseHandle(folder);
            return Result::done;
        }
        return status == status_name_collision ? Result::exists : Result::failed;
    }

    Handle create_file_at(NativeHandle dir, const std::string &name, Result &result) const override
    {
        HANDLE file;
        // DELETE, so that the file can be removed through its own handle
        // or by name while it is being written (an interrupted run).
        const NTSTATUS status = open_relative(handle_of(dir), name_to_wide(name),
                                              GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                              FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
        if (NT_SUCCESS(status)) {
            result = Result::done;
            return Handle(native(file));
        }
        result = status == status_name_collision ? Result::exists : Result::failed;
        return Handle();
    }

    Result set_times_at(NativeHandle dir, const std::string &name, int64_t seconds) const override
    {
        HANDLE file;
        const std::wstring wide = name_to_wide(name);
        if (!NT_SUCCESS(open_relative(handle_of(dir), wide,
                                      FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0,
                                      file)))
            return kind_at(dir, name) == Kind::link ? Result::link : Result::failed;
        Handle opened(native(file));
        if (attributes_of_opened(handle_of(dir), wide, file) & FILE_ATTRIBUTE_REPARSE_POINT)
            return Result::link;
        // 100-nanosecond steps since 1601.
        const int64_t ticks = (seconds + INT64_C(11644473600)) * 10000000;
        FILETIME time;
        time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
        time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
        return SetFileTime(file, nullptr, &time, &time) ? Result::done : Result::failed;
    }

    void remove_at(NativeHandle dir, const std::string &name) const override
    {
        remove_file_at(dir, name.c_str());
    }

    bool regular_file_at(NativeHandle dir, const std::string &name,
                         int64_t &modified) const override
    {
        // Opened as what stands there, never through it: a reparse point
        // (also one at a file's name) is no regular file.
        HANDLE file;
        const std::wstring wide = name_to_wide(name);
        if (!NT_SUCCESS(open_relative(handle_of(dir), wide, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE, file)))
            return false;
        const Handle opened(native(file));
        FILE_BASIC_INFORMATION info{};
        IO_STATUS_BLOCK io{};
        if (!NT_SUCCESS(NtQueryInformationFile(file, &io, &info, sizeof info, FileBasicInformation)))
            return false;
        constexpr ULONG not_regular =
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
        if ((attributes_of_opened(handle_of(dir), wide, file) & not_regular) != 0)
            return false;
        modified = seconds_since_1970(info.LastWriteTime.QuadPart);
        return true;
    }

    Result rename_at(NativeHandle dir, const std::string &from,
                     const std::string &to) const override
    {
        // The file at `from` itself (a reparse point put there is renamed
        // as it is, never followed), renamed to `to` in the same folder,
        // which is named by its handle: a path is never parsed again.
        HANDLE file;
        if (!NT_SUCCESS(open_relative(handle_of(dir), name_to_wide(from),
                                      DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE, file)))
            return Result::failed;
        const Handle opened(native(file));
        const std::wstring target = name_to_wide(to);
        if (target.empty() || target.size() > 32767)
            return Result::failed;
        const size_t name_bytes = target.size() * sizeof(wchar_t);
        const size_t size = offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes;
        // Raw storage of the record's size, in which the record (a plain C
        // structure) begins its life, followed by the name's characters.
        std::vector<ULONGLONG> storage((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG) + 1);
        auto *info = new (storage.data()) FILE_RENAME_INFORMATION{};
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = handle_of(dir);
        info->FileNameLength = static_cast<ULONG>(name_bytes);
        std::memcpy(reinterpret_cast<unsigned char *>(info) +
                        offsetof(FILE_RENAME_INFORMATION, FileName),
                    target.data(), name_bytes);
        const auto rename = [&] {
            IO_STATUS_BLOCK io{};
            const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(size),
                                                         FileRenameInformation);
            if (NT_SUCCESS(status))
                return RenameResult::done;
            return status == status_access_denied ? RenameResult::refused : RenameResult::failed;
        };
        // The system refuses a rename over a read-only file: -f replaces
        // it as on POSIX, its mark cleared at the last moment.
        ReadOnlyMark mark(handle_of(dir), target);
        return rename_over_read_only(rename, mark) ? Result::done : Result::failed;
    }
};

constexpr WindowsFileSystem windows_file_system;

}  // namespace

void remove_file_at(NativeHandle dir, const char *name) noexcept
{
    HANDLE file;
    if (!NT_SUCCESS(open_relative(handle_of(dir), name_to_wide(name), DELETE, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE, file)))
        return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
}

void close_handle(NativeHandle handle) noexcept
{
    CloseHandle(handle_of(handle));
}

Handle open_for_reading(const std::string &path, std::string &error)
{
    const std::wstring wide = user_path(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            error = "\"" + path + "\" is a directory";
        else
            error = "\"" + path + "\": system error " + std::to_string(code);
        return Handle();
    }
    return Handle(native(file));
}

Handle duplicate_descriptor(int fd, std::string &error)
{
    const HANDLE theirs = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE own = nullptr;
    if (theirs == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), theirs, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = "descriptor is not an open file";
        return Handle();
    }
    Handle duplicate(native(own));
    if (GetFileType(own) == FILE_TYPE_DISK && (attributes_of(own) & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "descriptor is not an open file";
        duplicate.reset();
    }
    return duplicate;
}

int64_t input_size(NativeHandle handle)
{
    LARGE_INTEGER size;
    if (GetFileType(handle_of(handle)) != FILE_TYPE_DISK || !GetFileSizeEx(handle_of(handle), &size))
        return -1;
    return size.QuadPart;
}

size_t read_at(NativeHandle handle, int64_t pos, uint8_t *dest, size_t n, int *error)
{
    if (error)
        *error = 0;
    size_t got = 0;
    while (got < n) {
        const uint64_t at = static_cast<uint64_t>(pos) + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const size_t want = n - got;
        const DWORD chunk = want > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(want);
        DWORD read = 0;
        if (!ReadFile(handle_of(handle), dest + got, chunk, &read, &where)) {
            if (error && GetLastError() != ERROR_HANDLE_EOF)
                *error = EIO;
            break;
        }
        if (read == 0)
            break;
        got += read;
    }
    return got;
}

const FileSystem &system_file_system() { return windows_file_system; }

std::FILE *open_stream(Handle &file)
{
    const int fd = _open_osfhandle(file.get(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return nullptr;
    file.release();  // the descriptor owns the handle
    std::FILE *stream = _fdopen(fd, "wb");
    if (!stream)
        _close(fd);
    return stream;
}

char path_separator() { return '\\'; }

std::string name_for_system(std::string name)
{
    return name_to_utf8(name, NameEncoding::automatic);
}

bool component_is_unsafe(const std::string &component)
{
    return windows_component_is_unsafe(component);
}

// Reserved and committed at once; the system gives pages on first touch.
// (Large pages need a privilege that processes seldom hold: small ones.)
uint8_t *map_region(size_t bytes) noexcept
{
    if (bytes == 0)
        return nullptr;
    return static_cast<uint8_t *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmap_region(uint8_t *region, size_t) noexcept
{
    if (region)
        VirtualFree(region, 0, MEM_RELEASE);
}

unsigned cpu_count()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process; process &= process - 1)
            ++count;
        return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

struct SignalsBlocked::Saved {};
SignalsBlocked::SignalsBlocked() = default;
SignalsBlocked::~SignalsBlocked() = default;

}  // namespace oxu::platform
