# SPDX-License-Identifier: MIT
"""Where the tests find the programs and archives they compare the package with.

OXU_UNOXU and OXU_MKOXU name the unoxu and mkoxu programs (the CMake test
sets them, and OXU_LIBRARY for the library itself); without them the tests
look in the source tree's release build.
"""

from __future__ import annotations

import os
import subprocess
import zlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _program(variable: str, *candidates: str) -> Path:
    if os.environ.get(variable):
        return Path(os.environ[variable])
    for candidate in candidates:
        if (ROOT / candidate).is_file():
            return ROOT / candidate
    pytest.skip(f"{variable} not set and no build found")


@pytest.fixture(scope="session")
def unoxu() -> Path:
    return _program("OXU_UNOXU", "build/unoxu", "build-quick/unoxu")


@pytest.fixture(scope="session")
def mkoxu() -> Path:
    return _program("OXU_MKOXU", "build/tools/mkoxu", "build-quick/tools/mkoxu")


def make_archive(mkoxu: Path, archive: Path, files: Path, *options: str) -> Path:
    """An archive of the tree below files (names relative to it), made by mkoxu."""
    names = sorted(p.name for p in files.iterdir())
    subprocess.run([str(mkoxu), "-f", *options, str(archive), *names], cwd=files, check=True,
                   stdout=subprocess.DEVNULL)
    return archive


def patch_stored_name(data: bytes, old: bytes, new: bytes) -> bytes:
    """The archive with one stored name replaced by another of the same length,
    the entry record's check made right again (the directory must be stored)."""
    assert len(old) == len(new)
    at = data.rindex(old)   # the directory comes after the members' data
    record = at - 38
    namelen = int.from_bytes(data[record + 26:record + 28], "little")
    commentlen = data[record + 10]
    extralen = int.from_bytes(data[record + 24:record + 26], "little")
    assert namelen == len(old)
    body = bytearray(data[record:record + 38 + namelen + commentlen + extralen])
    body[38:38 + namelen] = new
    body[36:38] = b"\0\0"
    body[36:38] = (zlib.crc32(bytes(body)) & 0xFFFF).to_bytes(2, "little")
    return data[:record] + bytes(body) + data[record + len(body):]
