# SPDX-License-Identifier: MIT
"""The C interface of liboxu, declared for ctypes.

The package talks to the library through its C functions only (the stable
ABI of liboxu.so.1), so it needs no compiler: the shared library is found
as the package's own copy (put there when the package is built from the
source tree), else through OXU_LIBRARY, else as the system's liboxu.so.1.

ctypes lets go of the GIL around every call into a CDLL, so decoding runs
while other Python threads go on; a read function handed to the library
(a file object without a descriptor) takes the GIL back whenever the
library calls it, also from the library's worker threads.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path

c_int_p = ctypes.POINTER(ctypes.c_int)
c_size_p = ctypes.POINTER(ctypes.c_size_t)

# Status codes (oxu.h).
OK = 0
END = 1
TOO_NEW = -1
NOT_ARCHIVE = -2
DAMAGED = -3
DIR_DAMAGED = -4
UNEXPECTED_EOF = -5
WRITE_FAILED = -6
ENCIPHERED = -7
MULTIVOLUME = -8
NO_MEMORY = -10
OPEN_FAILED = -20
INVALID_ARGUMENT = -21
READ_ERROR = -22
CRC_MISMATCH = -23
NOT_FOUND = -24
REENTERED = -25
UNSAFE_NAME = -26
EXISTS = -27

JUNK_PATHS = 1
RESTORE_TIMES = 2
MAKE_DIRS = 4

READ_AT = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64,
                           ctypes.c_void_p, ctypes.c_size_t)
WRITE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class _Reader(ctypes.Structure):
    pass


class _Entry(ctypes.Structure):
    pass


class _Member(ctypes.Structure):
    pass


class _Options(ctypes.Structure):
    pass


class _Detector(ctypes.Structure):
    pass


reader_p = ctypes.POINTER(_Reader)
detector_p = ctypes.POINTER(_Detector)
entry_p = ctypes.POINTER(_Entry)
# oxu_extract_all_to_dir's report: called after each entry with its status.
REPORT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, entry_p, ctypes.c_int)
member_p = ctypes.POINTER(_Member)
options_p = ctypes.POINTER(_Options)

_SIGNATURES = {
    "oxu_version": (ctypes.c_uint32, []),
    "oxu_version_string": (ctypes.c_char_p, []),
    "oxu_status_text": (ctypes.c_char_p, [ctypes.c_int]),
    "oxu_options_new": (options_p, []),
    "oxu_options_free": (None, [options_p]),
    "oxu_options_set_threads": (None, [options_p, ctypes.c_uint]),
    "oxu_options_set_error_buffer": (None, [options_p, ctypes.c_char_p, ctypes.c_size_t]),
    "oxu_open_path": (ctypes.c_int, [ctypes.c_char_p, options_p, ctypes.POINTER(reader_p)]),
    "oxu_open_fd": (ctypes.c_int, [ctypes.c_int, options_p, ctypes.POINTER(reader_p)]),
    "oxu_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, options_p,
                                       ctypes.POINTER(reader_p)]),
    "oxu_open_callbacks": (ctypes.c_int, [READ_AT, ctypes.c_void_p, ctypes.c_uint64, options_p,
                                          ctypes.POINTER(reader_p)]),
    "oxu_reader_close": (None, [reader_p]),
    "oxu_reader_error": (ctypes.c_char_p, [reader_p]),
    "oxu_reader_error_offset": (ctypes.c_uint64, [reader_p]),
    "oxu_reader_comment": (ctypes.c_int, [reader_p, ctypes.POINTER(ctypes.c_void_p), c_size_p]),
    "oxu_reader_entry_count": (ctypes.c_uint32, [reader_p]),
    "oxu_reader_next": (ctypes.c_int, [reader_p, ctypes.POINTER(entry_p)]),
    "oxu_reader_find": (ctypes.c_int, [reader_p, ctypes.c_char_p, ctypes.c_size_t,
                                       ctypes.POINTER(entry_p)]),
    "oxu_reader_rewind": (ctypes.c_int, [reader_p]),
    "oxu_entry_name": (ctypes.c_void_p, [entry_p, c_size_p]),
    "oxu_entry_raw_name": (ctypes.c_void_p, [entry_p, c_size_p]),
    "oxu_entry_comment": (ctypes.c_void_p, [entry_p, c_size_p]),
    "oxu_entry_size": (ctypes.c_uint32, [entry_p]),
    "oxu_entry_crc": (ctypes.c_uint32, [entry_p]),
    "oxu_entry_index": (ctypes.c_uint32, [entry_p]),
    "oxu_entry_attributes": (ctypes.c_uint8, [entry_p]),
    "oxu_entry_is_dir": (ctypes.c_int, [entry_p]),
    "oxu_entry_version": (ctypes.c_uint16, [entry_p]),
    "oxu_entry_method": (ctypes.c_int, [entry_p]),
    "oxu_entry_dos_date": (ctypes.c_uint16, [entry_p]),
    "oxu_entry_dos_time": (ctypes.c_uint16, [entry_p]),
    "oxu_extract_to_callback": (ctypes.c_int, [reader_p, entry_p, WRITE, ctypes.c_void_p, c_int_p]),
    "oxu_extract_to_buffer": (ctypes.c_int, [reader_p, entry_p, ctypes.c_void_p, ctypes.c_size_t,
                                             c_size_p, c_int_p]),
    "oxu_member_open": (ctypes.c_int, [reader_p, entry_p, ctypes.POINTER(member_p)]),
    "oxu_member_read": (ctypes.c_int64, [member_p, ctypes.c_void_p, ctypes.c_size_t]),
    "oxu_member_crc_ok": (ctypes.c_int, [member_p]),
    "oxu_member_close": (None, [member_p]),
    "oxu_extract_to_dir": (ctypes.c_int, [reader_p, entry_p, ctypes.c_char_p, ctypes.c_int]),
    "oxu_extract_all_to_dir": (ctypes.c_int, [reader_p, ctypes.c_char_p, ctypes.c_int, REPORT,
                                              ctypes.c_void_p]),
    "oxu_name_to_utf8": (ctypes.c_size_t, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                           ctypes.c_char_p, ctypes.c_size_t]),
    "oxu_encoding_from_label": (ctypes.c_int, [ctypes.c_char_p]),
    "oxu_encoding_label": (ctypes.c_char_p, [ctypes.c_int]),
    "oxu_name_detector_new": (detector_p, []),
    "oxu_name_detector_add": (None, [detector_p, ctypes.c_char_p, ctypes.c_size_t]),
    "oxu_name_detector_result": (ctypes.c_int, [detector_p]),
    "oxu_name_detector_free": (None, [detector_p]),
}


def _candidates() -> list[str]:
    found = []
    explicit = os.environ.get("OXU_LIBRARY")
    if explicit:
        return [explicit]
    here = Path(__file__).resolve().parent
    found += [str(p) for p in sorted(here.glob("liboxu.so*"))]
    found += [str(p) for p in sorted(here.glob("liboxu*.dll"))]
    name = ctypes.util.find_library("oxu")
    if name:
        found.append(name)
    found.append("liboxu.so.1")
    return found


def _load() -> ctypes.CDLL:
    errors = []
    for candidate in _candidates():
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
            continue
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        return lib
    raise ImportError("liboxu.so.1 not found (set OXU_LIBRARY to its path): " + "; ".join(errors))


lib = _load()


def string(pointer: int | None, length: int) -> bytes:
    """The length bytes at a library-owned pointer, copied."""
    return ctypes.string_at(pointer, length) if pointer else b""
