// SPDX-License-Identifier: MIT
// Short descriptions of the library's status codes (oxu::status_text).
#include "oxu/reader.h"

namespace oxu {

// Returns a string literal, so the pointer stays valid for the whole run and the caller must not
// free it; no text is allocated.
const char *status_text(Status status)
{
    // The switch has no default: only a value matching no case leaves it, and each listed case
    // returns directly.
    switch (status) {
    case Status::ok: return "success";
    case Status::end: return "no more entries";
    case Status::too_new: return "archive needs a newer reader";
    case Status::not_archive: return "not an OXU archive";
    case Status::damaged: return "archive is damaged";
    case Status::dir_damaged: return "archive directory is damaged";
    case Status::unexpected_eof: return "unexpected end of file";
    case Status::write_failed: return "output could not be written";
    case Status::enciphered: return "deciphering not supported";
    case Status::multivolume: return "multiple-volume archives not supported";
    case Status::no_memory: return "out of memory";
    case Status::open_failed: return "cannot open the archive";
    case Status::invalid_argument: return "invalid argument";
    case Status::read_error: return "read error";
    case Status::crc_mismatch: return "member fails its CRC check";
    case Status::not_found: return "no such entry";
    // One code stands for two situations, a call from inside the reader's own callback and a call
    // while a member is open, so its text names both.
    case Status::reentered: return "reader called from its own callback, or busy with an open member";
    case Status::unsafe_name: return "unsafe name refused";
    case Status::exists: return "output already exists";
    }
    // Reached by a Status value with no case, such as an integer cast to Status; callers still get
    // text, never a null pointer.
    return "unknown status";
}

}  // namespace oxu
