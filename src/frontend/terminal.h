// SPDX-License-Identifier: MIT
// Stored names and comments as the programs show them.  Written to a
// terminal, their control characters are shown escaped, so that a name
// cannot clear the screen, set the window title or fake lines of output;
// written to a pipe or a file, every byte is passed on unchanged.
#pragma once

#include <string>

namespace frontend {

enum class TextKind {
    name,     // every control character is escaped
    comment,  // line feeds, tabs and a carriage return before a line feed stay
};

// `text` with each control character that `kind` does not keep written as a
// backslash and three octal digits per byte ("\033"): the bytes 0x00 to
// 0x1F and 0x7F, the C1 controls U+0080 to U+009F in UTF-8 (C2 80 to C2 9F,
// both bytes), and the bytes 0x80 to 0x9F that are not part of a
// well-formed UTF-8 sequence.  Every other byte stays, 0x9B within C4 9B
// (U+011B) too.
std::string escape_controls(const std::string &text, TextKind kind);

// Which of the two output streams is a terminal, looked at once per run.
class Display {
public:
    // Both streams raw.
    Display() = default;
    // Looks at standard output and standard error (platform.cpp).
    static Display of_standard_streams();

    // The text as it is to be written to standard output or standard error.
    std::string on_stdout(const std::string &text, TextKind kind) const
    {
        return out_is_terminal_ ? escape_controls(text, kind) : text;
    }
    std::string on_stderr(const std::string &text, TextKind kind) const
    {
        return err_is_terminal_ ? escape_controls(text, kind) : text;
    }

    bool stdout_is_terminal() const { return out_is_terminal_; }
    bool stderr_is_terminal() const { return err_is_terminal_; }

private:
    bool out_is_terminal_ = false;
    bool err_is_terminal_ = false;
};

}  // namespace frontend
