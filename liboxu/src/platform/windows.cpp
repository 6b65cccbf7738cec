// SPDX-License-Identifier: MIT
// The platform interface (platform.h) on Windows: handles, positioned reads
// (ReadFile at an offset), and the folder calls made with NtCreateFile
// relative to the handle of the folder that holds the name
// (RootDirectory), so that every step of a walk starts from a handle and
// never from a path.
//
// Links: every open below the output folder asks for the reparse point
// itself (FILE_OPEN_REPARSE_POINT) and then looks at its attributes; what
// carries FILE_ATTRIBUTE_REPARSE_POINT (a symbolic link, a junction, a
// mount point) is closed again and reported as a link, never entered.
// Names are looked up without regard to case (OBJ_CASE_INSENSITIVE), as the
// file system compares them, so that "A.TXT" meets an existing "a.txt".
//
// Names: a component's bytes become UTF-16 through the library's one
// name-decoding rule (valid UTF-8 as UTF-8, anything else as code page 437;
// windows_names.h).  Paths given by the user
// (the archive, the output folder) are UTF-8 when they are valid UTF-8 and
// in the process's ANSI code page otherwise, and may be of any length (the
// \\?\ form is used past the classic limit).
#include "platform/platform.h"
#include "platform/windows_names.h"

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <thread>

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

// NtCreateFile of the component `name` relative to the folder `dir`, never
// following a reparse point.
NTSTATUS open_relative(HANDLE dir, const std::wstring &name, ACCESS_MASK access,
                       ULONG disposition, ULONG options, HANDLE &out)
{
    out = nullptr;
    if (name.empty() || name.size() > 32767)
        return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    UNICODE_STRING string;
    string.Buffer = const_cast<PWSTR>(name.c_str());
    string.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    string.MaximumLength = string.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &io, nullptr,
                        FILE_ATTRIBUTE_NORMAL, share_all, disposition,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0);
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
        HANDLE file;
        if (!NT_SUCCESS(open_relative(handle_of(dir), name_to_wide(name), FILE_READ_ATTRIBUTES,
                                      FILE_OPEN, 0, file)))
            return Kind::none;
        const ULONG attributes = attributes_of(file);
        CloseHandle(file);
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Kind::link;
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::directory : Kind::other;
    }

    Handle open_directory_at(NativeHandle dir, const std::string &name,
                             Result &result) const override
    {
        HANDLE folder;
        const NTSTATUS status =
            open_relative(handle_of(dir), name_to_wide(name), FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                          FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE, folder);
        if (!NT_SUCCESS(status)) {
            result = kind_at(dir, name) == Kind::link ? Result::link : Result::failed;
            return Handle();
        }
        Handle opened(native(folder));
        const ULONG attributes = attributes_of(folder);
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
        if (!NT_SUCCESS(open_relative(handle_of(dir), name_to_wide(name),
                                      FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0,
                                      file)))
            return Result::failed;
        Handle opened(native(file));
        if (attributes_of(file) & FILE_ATTRIBUTE_REPARSE_POINT)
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
