# SPDX-License-Identifier: MIT
"""Read OXU archives: list, read, stream, test and extract their members.

    import oxu
    with oxu.open("old.oxu") as arc:
        for m in arc:
            print(m.name, m.size, m.mtime)
        data = arc.read("docs/readme.txt")      # bytes, CRC-32 checked
        with arc.open("big.bin") as f:          # a stream, for members of any size
            while chunk := f.read(1 << 16):
                ...
        arc.extractall("out")                   # never overwrites, never leaves "out"

The API follows the standard library's tarfile and zipfile where they agree.
Everything is done by liboxu (through its C interface): the same checks,
bytes and failures as the unoxu program.  Decoding lets go of the GIL, so
several archives can be read from several threads at once; one Archive is
used by one thread at a time.

Dates: the format stores a DOS date and time without a time zone; mtime is a
naive datetime of those fields (the writer's local time), or None where the
stored fields are no real date.  raw_date and raw_time are always there.

Names: raw_name is the stored name's bytes as listed ('/' separators, up to
the first NUL); name is its text by the library's one rule: valid UTF-8 is
taken as UTF-8, anything else as a DOS code page, detected over all names of
the archive (cp437 when nothing points elsewhere) unless open(...,
encoding=...) names one.
"""

from __future__ import annotations

import ctypes
import datetime as _datetime
import errno as _errno
import io
import os
import threading
from typing import BinaryIO, Iterable, Iterator, Optional, Union

from . import _capi
from ._capi import lib as _lib

__all__ = [
    "open", "Archive", "Member", "MemberReader", "Error", "DamagedArchiveError", "NotAnArchiveError",
    "UnsupportedArchiveError", "CrcError", "UnsafeNameError", "MemberExistsError",
    "MemberNotFoundError", "ReadError", "version", "ENCODINGS",
]

version: str = _lib.oxu_version_string().decode("ascii")

# The encodings a name may be decoded with; "auto" detects a code page over the archive's names.
ENCODINGS = ("auto", "utf-8", "cp437", "cp850", "cp852", "cp866", "cp1250", "cp1251", "cp1252")


class Error(Exception):
    """A failure reported by the library.  status is its code (negative),
    reason the library's text about it, offset the archive position it speaks
    of (None when it names none)."""

    def __init__(self, status: int, reason: str = "", offset: Optional[int] = None,
                 member: Optional[str] = None) -> None:
        self.status = status
        self.reason = reason or _lib.oxu_status_text(status).decode("utf-8", "replace")
        self.offset = offset
        self.member = member
        text = self.reason if member is None else f"{member}: {self.reason}"
        super().__init__(text)


class DamagedArchiveError(Error):
    """The archive, its directory or a member's data is damaged or cut short."""


class NotAnArchiveError(Error):
    """The input holds no OXU archive."""


class UnsupportedArchiveError(Error):
    """An enciphered or multiple-volume archive, or an entry that needs a newer reader."""


class CrcError(Error):
    """A member's bytes do not match its stored CRC-32 (or its unit ended before it)."""


class UnsafeNameError(Error):
    """A stored name that would leave the target folder, or a link on its way."""


class MemberExistsError(Error, FileExistsError):
    """Something already stands at a member's name: it is never overwritten."""


class MemberNotFoundError(Error, KeyError):
    """No member of that name."""

    def __str__(self) -> str:  # KeyError would show the repr
        return Error.__str__(self)


class ReadError(Error, OSError):
    """The input could not be read or opened."""


_ERROR_CLASSES = {
    _capi.DAMAGED: DamagedArchiveError, _capi.DIR_DAMAGED: DamagedArchiveError,
    _capi.UNEXPECTED_EOF: DamagedArchiveError, _capi.NOT_ARCHIVE: NotAnArchiveError,
    _capi.TOO_NEW: UnsupportedArchiveError, _capi.ENCIPHERED: UnsupportedArchiveError,
    _capi.MULTIVOLUME: UnsupportedArchiveError, _capi.CRC_MISMATCH: CrcError,
    _capi.UNSAFE_NAME: UnsafeNameError, _capi.EXISTS: MemberExistsError,
    _capi.NOT_FOUND: MemberNotFoundError, _capi.READ_ERROR: ReadError,
    _capi.OPEN_FAILED: ReadError, _capi.NO_MEMORY: MemoryError,
}


def _error(status: int, reason: str = "", offset: Optional[int] = None,
           member: Optional[str] = None) -> BaseException:
    cls = _ERROR_CLASSES.get(status, Error)
    if cls is MemoryError:
        return MemoryError(reason or "out of memory")
    return cls(status, reason, offset, member)


# Failures of one member, which do not stop the extraction of the others.
_MEMBER_FAILURES = (UnsafeNameError, MemberExistsError, CrcError, DamagedArchiveError)


def _folder_flags(restore_times: bool) -> int:
    """The library's flags for writing below a folder: folders on the way made."""
    return _capi.MAKE_DIRS | (_capi.RESTORE_TIMES if restore_times else 0)


def _encoding_code(label: str) -> int:
    code = _lib.oxu_encoding_from_label(label.encode("ascii", "replace"))
    if code < 0:
        raise ValueError(f"unknown name encoding {label!r}; one of {', '.join(ENCODINGS)}")
    return code


def _to_text(raw: bytes, code: int) -> str:
    if not raw:
        return ""
    capacity = 3 * len(raw) + 1
    out = ctypes.create_string_buffer(capacity)
    needed = _lib.oxu_name_to_utf8(raw, len(raw), code, out, capacity)
    if needed > capacity:
        out = ctypes.create_string_buffer(needed)
        needed = _lib.oxu_name_to_utf8(raw, len(raw), code, out, needed)
    return out.raw[:needed].decode("utf-8", "replace")


def _dos_datetime(date: int, time: int) -> Optional[_datetime.datetime]:
    try:
        return _datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                  time >> 11, (time >> 5) & 63, (time & 31) * 2)
    except ValueError:
        return None


class Member:
    """One directory entry (a file or a directory) of an archive; a copy of the
    library's entry, valid after the archive is closed."""

    __slots__ = ("_archive", "index", "raw_name", "raw_stored_name", "raw_comment", "size", "crc",
                 "attributes", "is_dir", "raw_date", "raw_time", "method", "version")

    def __init__(self, archive: "Archive", entry: "ctypes._Pointer") -> None:
        length = ctypes.c_size_t()
        self._archive = archive
        self.index: int = _lib.oxu_entry_index(entry)
        self.raw_name: bytes = _capi.string(_lib.oxu_entry_name(entry, ctypes.byref(length)), length.value)
        self.raw_stored_name: bytes = _capi.string(_lib.oxu_entry_raw_name(entry, ctypes.byref(length)),
                                                   length.value)
        self.raw_comment: bytes = _capi.string(_lib.oxu_entry_comment(entry, ctypes.byref(length)),
                                               length.value)
        self.size: int = _lib.oxu_entry_size(entry)
        self.crc: int = _lib.oxu_entry_crc(entry)
        self.attributes: int = _lib.oxu_entry_attributes(entry)
        self.is_dir: bool = bool(_lib.oxu_entry_is_dir(entry))
        self.raw_date: int = _lib.oxu_entry_dos_date(entry)
        self.raw_time: int = _lib.oxu_entry_dos_time(entry)
        self.method: Optional[int] = None if self.is_dir else _lib.oxu_entry_method(entry)
        if self.method is not None and self.method < 0:
            self.method = None
        self.version: int = _lib.oxu_entry_version(entry)

    @property
    def name(self) -> str:
        """The name as text ('/' separators), by the archive's name encoding."""
        return self._archive._text(self.raw_name)

    @property
    def comment(self) -> str:
        return self._archive._text(self.raw_comment)

    @property
    def mtime(self) -> Optional[_datetime.datetime]:
        """The stored date and time as a naive datetime, or None when they are no real date."""
        return _dos_datetime(self.raw_date, self.raw_time)

    def isdir(self) -> bool:
        return self.is_dir

    def isfile(self) -> bool:
        return not self.is_dir

    def __repr__(self) -> str:
        return f"<oxu.Member {self.name!r} size={self.size}{' dir' if self.is_dir else ''}>"


class Archive:
    """An open OXU archive.  Use oxu.open() to make one; close it (or use it
    in a with block) to free the library's reader."""

    def __init__(self, source: Union[str, bytes, os.PathLike, BinaryIO, bytearray, memoryview], *,
                 threads: int = 1, encoding: Optional[str] = None) -> None:
        if threads < 0:
            raise ValueError("threads must be 0 (every CPU) or more")
        self._encoding = _encoding_code(encoding) if encoding is not None else 0
        self._lock = threading.RLock()   # one call into the reader at a time
        self._keep = None                # what the library reads from, kept alive
        self._reader = _capi.reader_p()
        self._members: Optional[list[Member]] = None
        self._directory_error: Optional[BaseException] = None
        self._current = -1               # index of the reader's current entry, -1 before the first
        self._open_member: Optional[MemberReader] = None
        self._detected: Optional[int] = None   # the code page found over the names, once asked for
        options = _lib.oxu_options_new()
        if not options:
            raise MemoryError("out of memory")
        reason = ctypes.create_string_buffer(512)
        try:
            _lib.oxu_options_set_threads(options, threads)
            _lib.oxu_options_set_error_buffer(options, reason, len(reason))
            status = self._open(source, options)
        finally:
            _lib.oxu_options_free(options)
        if status != _capi.OK:
            self._keep = None
            raise _error(status, reason.value.decode("utf-8", "replace"))
        pointer = ctypes.c_void_p()
        length = ctypes.c_size_t()
        has = _lib.oxu_reader_comment(self._reader, ctypes.byref(pointer), ctypes.byref(length))
        self.raw_comment: Optional[bytes] = _capi.string(pointer.value, length.value) if has == 0 else None

    def _open(self, source, options) -> int:
        out = ctypes.byref(self._reader)
        if isinstance(source, (str, os.PathLike)):
            return _lib.oxu_open_path(os.fsencode(source), options, out)
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)   # an immutable copy the library can point into
            self._keep = data
            return _lib.oxu_open_memory(data, len(data), options, out)
        fileno = getattr(source, "fileno", None)
        if fileno is not None:
            try:
                descriptor = fileno()
            except (OSError, io.UnsupportedOperation):
                descriptor = None
            if descriptor is not None:
                # The library reads the descriptor with positioned reads of its own:
                # no Python code (and no GIL) on the way, and the file's position untouched.
                return _lib.oxu_open_fd(descriptor, options, out)
        if not (hasattr(source, "seek") and hasattr(source, "readinto")):
            raise TypeError("oxu.open() takes a path, bytes, or a binary file object that can seek")
        return self._open_file_object(source, options, out)

    def _open_file_object(self, source, options, out) -> int:
        lock = threading.Lock()   # the library may read from several worker threads at once
        size = source.seek(0, os.SEEK_END)

        def read_at(_ctx, offset, buffer, count):
            try:
                with lock:
                    source.seek(offset)
                    view = (ctypes.c_char * count).from_address(buffer)
                    done = 0
                    while done < count:
                        got = source.readinto(memoryview(view).cast("B")[done:])
                        if not got:
                            break
                        done += got
                    return done
            except OSError as error:
                return -(error.errno or _errno.EIO)
            except BaseException:  # noqa: BLE001 - nothing may unwind into the library
                return -_errno.EIO

        callback = _capi.READ_AT(read_at)
        self._keep = (source, callback)
        return _lib.oxu_open_callbacks(callback, None, size, options, out)

    # -- the archive ------------------------------------------------------------

    @property
    def comment(self) -> Optional[str]:
        """The archive comment as text, or None when the archive has none."""
        return None if self.raw_comment is None else self._text(self.raw_comment)

    @property
    def encoding(self) -> str:
        """The name encoding in use: the one given to open(), or the one detected."""
        if not self._encoding and self._detected is None:
            self._detected = self._detected_encoding()
        code = self._encoding or self._detected
        return _lib.oxu_encoding_label(code).decode("ascii")

    def _detected_encoding(self) -> int:
        detector = _lib.oxu_name_detector_new()
        if not detector:
            raise MemoryError("out of memory")
        try:
            for member in self._walk_all():
                _lib.oxu_name_detector_add(detector, member.raw_name, len(member.raw_name))
                if member.raw_comment:
                    _lib.oxu_name_detector_add(detector, member.raw_comment, len(member.raw_comment))
            return _lib.oxu_name_detector_result(detector)
        finally:
            _lib.oxu_name_detector_free(detector)

    def _text(self, raw: bytes) -> str:
        if self._encoding:
            return _to_text(raw, self._encoding)
        if self._detected is None:
            self._detected = self._detected_encoding()
        return _to_text(raw, self._detected)

    def _check(self, status: int, member: Optional[Member] = None) -> None:
        if status != _capi.OK:
            raise self._failure(status, member)

    def _failure(self, status: int, member: Optional[Member] = None) -> BaseException:
        """The error for a failed call, with the reader's reason and offset."""
        reason = _lib.oxu_reader_error(self._reader).decode("utf-8", "replace")
        offset = _lib.oxu_reader_error_offset(self._reader)
        return _error(status, reason, None if offset == 2**64 - 1 else offset,
                      None if member is None else member.name)

    def _reader_or_raise(self):
        if not self._reader:
            raise ValueError("I/O operation on a closed archive")
        if self._open_member is not None and not self._open_member.closed:
            raise Error(_capi.REENTERED, "a member of this archive is open for reading: close it first")
        return self._reader

    def _walk_all(self) -> list[Member]:
        """Every member, reading the directory once; a damaged directory gives the
        members before the damage here, and raises when they are asked for as a whole."""
        if self._members is None:
            with self._lock:
                reader = self._reader_or_raise()
                members: list[Member] = []
                self._check(_lib.oxu_reader_rewind(reader))
                self._current = -1
                entry = _capi.entry_p()
                while True:
                    status = _lib.oxu_reader_next(reader, ctypes.byref(entry))
                    if status == _capi.END:
                        break
                    if status != _capi.OK:
                        try:
                            self._check(status)
                        except BaseException as error:  # noqa: BLE001 - kept, raised on use
                            self._directory_error = error
                        break
                    members.append(Member(self, entry))
                    self._current = members[-1].index
                self._members = members
        return self._members

    def __iter__(self) -> Iterator[Member]:
        members = self._walk_all()
        yield from members
        if self._directory_error is not None:
            raise self._directory_error

    def getmembers(self) -> list[Member]:
        members = self._walk_all()
        if self._directory_error is not None:
            raise self._directory_error
        return list(members)

    def getnames(self) -> list[str]:
        return [member.name for member in self.getmembers()]

    def infolist(self) -> list[Member]:
        return self.getmembers()

    def namelist(self) -> list[str]:
        return self.getnames()

    def getmember(self, name: str) -> Member:
        """The member of that name (the last one where names repeat, as tarfile
        does); MemberNotFoundError (a KeyError) when there is none."""
        found = None
        for member in self._walk_all():
            if member.name == name:
                found = member
        if found is None:
            if self._directory_error is not None:
                raise self._directory_error
            raise MemberNotFoundError(_capi.NOT_FOUND, f"no member named {name!r}")
        return found

    def _member(self, member: Union[str, Member]) -> Member:
        if isinstance(member, Member):
            if member._archive is not self:
                raise ValueError("that member belongs to another archive")
            return member
        return self.getmember(member)

    def _select(self, member: Member):
        """Makes the member's entry the reader's current one and returns it: found
        by name (the library looks from the current entry on, so reading in
        directory order costs one step each), then by walking when names repeat."""
        reader = self._reader_or_raise()
        entry = _capi.entry_p()
        status = _lib.oxu_reader_find(reader, member.raw_name, len(member.raw_name), ctypes.byref(entry))
        if status == _capi.OK:
            self._current = _lib.oxu_entry_index(entry)
            if self._current == member.index:
                return entry
        elif status != _capi.NOT_FOUND:
            self._check(status, member)
        if member.index <= self._current or status != _capi.OK:
            self._check(_lib.oxu_reader_rewind(reader), member)
            self._current = -1
        while self._current < member.index:
            self._check(_lib.oxu_reader_next(reader, ctypes.byref(entry)), member)
            self._current = _lib.oxu_entry_index(entry)
        return entry

    # -- reading --------------------------------------------------------------

    def read(self, member: Union[str, Member]) -> bytes:
        """The member's bytes, checked against its CRC-32 (CrcError when they fail)."""
        member = self._member(member)
        with self._lock:
            entry = self._select(member)
            buffer = ctypes.create_string_buffer(max(member.size, 1))
            written = ctypes.c_size_t()
            crc_ok = ctypes.c_int()
            status = _lib.oxu_extract_to_buffer(self._reader, entry, buffer, member.size,
                                                ctypes.byref(written), ctypes.byref(crc_ok))
            self._check(status, member)
            return buffer.raw[:written.value]

    def open(self, member: Union[str, Member]) -> "MemberReader":
        """A binary stream over the member's bytes, decoded as they are read (at
        most about 1 MiB held at a time).  The CRC-32 is checked at the end: the
        read that would return b"" raises CrcError instead when it fails.  While
        the stream is open the archive does nothing else."""
        member = self._member(member)
        with self._lock:
            entry = self._select(member)
            handle = _capi.member_p()
            self._check(_lib.oxu_member_open(self._reader, entry, ctypes.byref(handle)), member)
            stream = MemberReader(self, member, handle)
            self._open_member = stream
            return stream

    def test(self, member: Union[str, Member]) -> None:
        """Decodes the member and checks its CRC-32 without keeping its bytes."""
        member = self._member(member)
        with self._lock:
            entry = self._select(member)
            sink = _capi.WRITE(lambda _ctx, _data, _n: 0)
            self._check(_lib.oxu_extract_to_callback(self._reader, entry, sink, None, None), member)

    def testall(self) -> list[tuple[Member, Error]]:
        """Every file member decoded and checked; the ones that fail, each with its
        error (whose reason and offset say what was found where).  A directory
        that cannot be read to its end raises."""
        failed = []
        for member in self.getmembers():
            if member.is_dir:
                continue
            try:
                self.test(member)
            except Error as error:
                failed.append((member, error))
        return failed

    # -- extraction -----------------------------------------------------------

    def extract(self, member: Union[str, Member], path: Union[str, os.PathLike] = ".", *,
                restore_times: bool = True) -> None:
        """Writes one member below the folder path by the library's safe rules:
        no name outside the folder (UnsafeNameError), no link below it followed,
        nothing overwritten (MemberExistsError); missing folders on the way are made."""
        member = self._member(member)
        flags = _folder_flags(restore_times)
        with self._lock:
            entry = self._select(member)
            self._check(_lib.oxu_extract_to_dir(self._reader, entry, os.fsencode(path), flags), member)

    def extractall(self, path: Union[str, os.PathLike] = ".",
                   members: Optional[Iterable[Union[str, Member]]] = None, *,
                   restore_times: bool = True) -> list[tuple[Member, Error]]:
        """Writes every member (or the ones given) below the folder path, which is
        made when missing.  A member that cannot be written (an unsafe name,
        something standing at its name, a failed check) does not stop the others:
        the return value lists each with its error.  Raises for a damaged
        directory and for failures that end reading (a damaged unit stops only
        its own members).  With restore_times, the folders among the members
        get their stored times after every member is written, so that what
        is written into them later does not move them; folders that are not
        among the members keep what writing into them gives them."""
        os.makedirs(path, exist_ok=True)
        if members is None:
            return self._extract_every_member(path, restore_times)
        chosen = [self._member(m) for m in members]
        failed = []
        folders = []   # written by this call: their times are set last
        for member in chosen:
            try:
                self.extract(member, path, restore_times=restore_times and not member.is_dir)
            except _MEMBER_FAILURES as error:
                failed.append((member, error))
            else:
                if restore_times and member.is_dir:
                    folders.append(member)
        for member in folders:
            self._restore_folder_time(member, path)
        return failed

    def _restore_folder_time(self, member: Member, path) -> None:
        """Sets a folder's stored times through the library's writer (which
        reaches the folder one step at a time, never through a link).  A time
        that cannot be set is passed over, as the library's own walk does; the
        order among folders does not matter, since setting a folder's times
        leaves its parent's alone."""
        with self._lock:
            entry = self._select(member)
            _lib.oxu_extract_to_dir(self._reader, entry, os.fsencode(path), _folder_flags(True))

    def _extract_every_member(self, path, restore_times: bool) -> list[tuple[Member, Error]]:
        """The whole archive in one walk of the library's writer, which also sets
        the directories' times after everything inside them is written."""
        members = self.getmembers()   # raises for a damaged directory
        failed = []

        def report(_ctx, entry, status):
            if status == _capi.OK:
                return
            member = members[_lib.oxu_entry_index(entry)]
            failed.append((member, self._failure(status, member)))

        callback = _capi.REPORT(report)
        flags = _folder_flags(restore_times)
        with self._lock:
            reader = self._reader_or_raise()
            self._current = -1
            status = _lib.oxu_extract_all_to_dir(reader, os.fsencode(path), flags, callback, None)
            self._current = len(members) - 1
        fatal = [error for _member, error in failed if not isinstance(error, _MEMBER_FAILURES)]
        if fatal:
            raise fatal[0]
        if status != _capi.OK and not failed:
            self._check(status)
        return failed

    # -- life -------------------------------------------------------------------

    def close(self) -> None:
        with self._lock:
            if self._open_member is not None:
                self._open_member.close()
            if self._reader:
                _lib.oxu_reader_close(self._reader)
                self._reader = _capi.reader_p()
            self._keep = None

    @property
    def closed(self) -> bool:
        return not self._reader

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - interpreter shutdown
            pass

    def __repr__(self) -> str:
        return f"<oxu.Archive {'closed' if self.closed else 'open'}>"


class MemberReader(io.RawIOBase):
    """A member's bytes as a binary stream (Archive.open)."""

    def __init__(self, archive: Archive, member: Member, handle) -> None:
        super().__init__()
        self._archive = archive
        self._handle = handle
        self.member = member
        self.name = member.name

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        if self.closed:
            raise ValueError("I/O operation on a closed member")
        view = memoryview(buffer).cast("B")
        if not len(view):
            return 0
        target = (ctypes.c_char * len(view)).from_buffer(view)
        got = _lib.oxu_member_read(self._handle, target, len(view))
        if got < 0:
            self._archive._check(int(got), self.member)
        return int(got)

    @property
    def crc_ok(self) -> bool:
        return bool(_lib.oxu_member_crc_ok(self._handle)) if not self.closed else False

    def close(self) -> None:
        if not self.closed:
            _lib.oxu_member_close(self._handle)
            self._handle = None
            if self._archive._open_member is self:
                self._archive._open_member = None
        super().close()


def open(source: Union[str, bytes, os.PathLike, BinaryIO, bytearray, memoryview], *,  # noqa: A001
         threads: int = 1, encoding: Optional[str] = None) -> Archive:
    """Opens an OXU archive: a path, the archive's bytes, or a binary file
    object that can seek (read through its descriptor when it has one; the
    whole file is the input, from its first byte, as for a path).

    threads: decoding threads (1: on the calling thread; 0: one per CPU);
    the bytes and the results are the same for every setting.
    encoding: how names that are not valid UTF-8 become text: "auto" (the
    default: a code page detected over all names), or one of ENCODINGS.
    """
    if encoding == "auto":
        encoding = None
    return Archive(source, threads=threads, encoding=encoding)
