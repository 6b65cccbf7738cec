// SPDX-License-Identifier: MIT
// Shell patterns for a system without fnmatch, Windows (see
// system.h): the same rules, on bytes.  Also standard output in
// binary mode there.  A '*' is matched by trying each place the rest
// may start, with one place remembered (the last '*'), so the cost stays
// at most the product of the two lengths.  And the output folder of oxu
// extract, made in the \\?\ form of its path: without it, a path of 260
// characters or more cannot be made.
#include "system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace oxucli {

namespace {

bool in_class(const char *name, size_t length, unsigned char c)
{
    struct NamedClass {
        const char *name;
        int (*test)(int);
    };
    static constexpr NamedClass classes[] = {
        {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
        {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
        {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
    };
    for (const NamedClass &named : classes)
        if (std::strlen(named.name) == length && std::strncmp(named.name, name, length) == 0)
            return c < 0x80 && named.test(c) != 0;
    return false;
}

// Matches the bracket expression at p (just after '[') against c; on
// success sets `end` to the byte after its ']'.  False with end null when
// the bracket is not closed: the '[' is then an ordinary byte.
bool match_bracket(const char *p, unsigned char c, const char *&end)
{
    end = nullptr;
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    while (*p && (first || *p != ']')) {
        first = false;
        if (p[0] == '[' && p[1] == ':') {
            const char *close = std::strstr(p + 2, ":]");
            if (close) {
                found |= in_class(p + 2, static_cast<size_t>(close - (p + 2)), c);
                p = close + 2;
                continue;
            }
        }
        unsigned char low = static_cast<unsigned char>(*p);
        if (low == '\\' && p[1])
            low = static_cast<unsigned char>(*++p);
        ++p;
        unsigned char high = low;
        if (p[0] == '-' && p[1] && p[1] != ']') {
            high = static_cast<unsigned char>(p[1]);
            if (high == '\\' && p[2]) {
                high = static_cast<unsigned char>(p[2]);
                ++p;
            }
            p += 2;
        }
        if (c >= low && c <= high)
            found = true;
    }
    if (*p != ']')
        return false;
    end = p + 1;
    return found != negate;
}

}  // namespace

bool pattern_matches(const char *pattern, const char *name)
{
    const char *p = pattern;
    const char *n = name;
    const char *star = nullptr;      // the pattern just after the last '*'
    const char *star_name = nullptr; // where that '*' match now ends
    while (*n) {
        bool step = false;
        const char *next = p + 1;
        if (*p == '*') {
            star = ++p;
            star_name = n;
            continue;
        }
        if (*p == '?') {
            step = true;
        } else if (*p == '[') {
            const char *end;
            step = match_bracket(p + 1, static_cast<unsigned char>(*n), end);
            if (end)
                next = end;
            else
                step = *n == '[';
        } else if (*p == '\\' && p[1]) {
            step = p[1] == *n;
            next = p + 2;
        } else if (*p) {
            step = *p == *n;
        }
        if (step) {
            p = next;
            ++n;
        } else if (star) {
            p = star;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

void binary_stdout()
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

StreamInput::StreamInput(const std::string &path)
{
    // Standard input from a pipe or the console; named pipes are not looked for.
    struct _stat64 st;
    if (path == "-" && _fstat64(0, &st) == 0 && !(st.st_mode & _S_IFREG)) {
        _setmode(0, _O_BINARY);
        fd_ = 0;
    }
}

StreamInput::~StreamInput() {}

long StreamInput::read(uint8_t *buffer, size_t cap)
{
    waited_ = true;
    return _read(fd_, buffer, static_cast<unsigned>(cap > 1u << 30 ? 1u << 30 : cap));
}

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0)
        _close(fd_);
}

bool TemporaryFile::create()
{
    char name[L_tmpnam];
    if (!std::tmpnam(name))
        return false;
    fd_ = _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY, 0600);
    return fd_ >= 0;
}

bool TemporaryFile::write(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const int n = _write(fd_, data, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// A path of the user's as UTF-16, read as the library reads the output
// folder's: UTF-8 when it is valid UTF-8, else the ANSI code page.
std::wstring user_wide(const std::string &path)
{
    if (path.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(path.size());
    for (const UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int needed = MultiByteToWideChar(page, flags, path.data(), size, nullptr, 0);
        if (needed > 0) {
            std::wstring wide(static_cast<size_t>(needed), L'\0');
            MultiByteToWideChar(page, flags, path.data(), size, wide.data(), needed);
            return wide;
        }
    }
    return {};
}

// The full path in the \\?\ form, which the system takes at any length
// (and as it is: no '/', '.' or '..' left in it, which the full path
// resolves first).  Empty when the path cannot be made full.
std::wstring long_form(const std::wstring &path)
{
    if (path.empty())
        return {};
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return {};
    full.resize(got);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        return full;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The errno value that tells the user what a Windows error means.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    default:
        return EIO;
    }
}

// What stands at `path`: nothing, a directory, or something else.
enum class Standing { none, directory, other };

Standing standing_at(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Standing::none;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? Standing::directory : Standing::other;
}

}  // namespace

bool make_folder(const std::string &path)
{
    if (path.empty())
        return true;
    const std::wstring full = long_form(user_wide(path));
    if (full.empty()) {
        errno = EINVAL;
        return false;
    }
    // The root (\\?\C:\ or \\?\UNC\server\share\) is taken as it is; each
    // folder after it is made when missing, from the outermost in.
    size_t end = full.find(L'\\', 4);
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        end = full.find(L'\\', 8);
        if (end != std::wstring::npos)
            end = full.find(L'\\', end + 1);
    }
    while (end != std::wstring::npos && end + 1 < full.size()) {
        end = full.find(L'\\', end + 1);
        const std::wstring prefix = full.substr(0, end);
        const Standing standing = standing_at(prefix);
        if (standing == Standing::other) {
            errno = ENOTDIR;
            return false;
        }
        if (standing == Standing::none && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = errno_of(GetLastError());
            return false;
        }
    }
    switch (standing_at(full)) {
    case Standing::directory:
        return true;
    case Standing::other:
        errno = ENOTDIR;
        return false;
    case Standing::none:
        errno = ENOENT;
        return false;
    }
    return false;
}

bool folder_is_there(const std::string &path)
{
    return path.empty() || standing_at(long_form(user_wide(path))) == Standing::directory;
}

}  // namespace oxucli
