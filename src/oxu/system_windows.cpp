// SPDX-License-Identifier: MIT
// Shell patterns for a system without fnmatch, Windows (see
// system.h): the same rules, on bytes.  Also standard output in
// binary mode there.  A '*' is matched by trying each place the rest
// may start, with one place remembered (the last '*'), so the cost stays
// at most the product of the two lengths.
#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstring>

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

}  // namespace oxucli
