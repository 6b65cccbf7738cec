# SPDX-License-Identifier: MIT
"""The Python package against the unoxu program: same members, same bytes, same
refusals, from every kind of input; streaming, random order, threads, and
damaged or hostile archives."""

from __future__ import annotations

import datetime
import hashlib
import io
import os
import random
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import oxu
from conftest import ROOT, make_archive, patch_stored_name

CORPUS = ROOT / "tests" / "fuzz" / "corpus"
REFUSED = {"flag_enciphered.oxu", "flag_multivolume.oxu", "version_too_new.oxu"}
GOOD_CORPUS = sorted(p for p in CORPUS.glob("*.oxu") if p.name not in REFUSED)


def unoxu_tree(unoxu: Path, archive: Path, out: Path) -> dict[str, bytes]:
    """What unoxu extracts: {name as listed: bytes} of every file it wrote."""
    out.mkdir()
    subprocess.run([str(unoxu), f"-o{out}", str(archive)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    return {str(p.relative_to(out)): p.read_bytes() for p in out.rglob("*") if p.is_file()}


def package_tree(arc: oxu.Archive) -> dict[str, bytes]:
    return {m.name: arc.read(m) for m in arc if not m.is_dir}


class Unseekable(io.RawIOBase):
    """A file object without a descriptor: the package reads it through the
    library's read callback."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._data.seek(offset, whence)

    def readinto(self, buffer) -> int:
        return self._data.readinto(buffer)


def sources(path: Path):
    """The same archive as a path, as bytes, as a file with a descriptor and as
    a file object without one."""
    yield "path", lambda: oxu.open(path)
    yield "bytes", lambda: oxu.open(path.read_bytes())
    yield "file", lambda: oxu.open(open(path, "rb"))
    yield "file-object", lambda: oxu.open(Unseekable(path.read_bytes()))


@pytest.fixture(scope="session")
def generated(mkoxu, tmp_path_factory) -> list[Path]:
    """Archives the writer makes at test time with every method and filter."""
    base = tmp_path_factory.mktemp("generated")
    files = base / "files"
    (files / "sub" / "deeper").mkdir(parents=True)
    rng = random.Random(7)
    (files / "text.txt").write_bytes(b"".join(b"line %d of some text\n" % i for i in range(20000)))
    (files / "noise.bin").write_bytes(bytes(rng.getrandbits(8) for _ in range(50000)))
    (files / "sub" / "empty").write_bytes(b"")
    (files / "sub" / "deeper" / "code.exe").write_bytes(
        b"".join(b"\xe8" + rng.getrandbits(32).to_bytes(4, "little") + b"\x90" * rng.randrange(8)
                 for _ in range(6000)))
    archives = []
    for index, options in enumerate([(), ("-m", "bwt"), ("-m", "stored"), ("-m", "mix", "-M", "-X"),
                                      ("-m", "random", "-S", "3", "-b", "16k"),
                                      ("-m", "random", "-S", "9", "-u", "1")]):
        archives.append(make_archive(mkoxu, base / f"g{index}.oxu", files, *options))
    return archives


def all_archives(generated):
    return [ROOT / "examples" / "sample.oxu", *GOOD_CORPUS, *generated]


def test_every_archive_from_every_source_equals_unoxu(unoxu, generated, tmp_path):
    for number, archive in enumerate(all_archives(generated)):
        expected = unoxu_tree(unoxu, archive, tmp_path / f"u{number}")
        assert expected, archive
        for kind, opener in sources(archive):
            with opener() as arc:
                assert package_tree(arc) == expected, (archive.name, kind)


def test_listing_matches_unoxu(unoxu):
    sample = ROOT / "examples" / "sample.oxu"
    listing = subprocess.run([str(unoxu), "-l", str(sample)], capture_output=True, check=True).stdout
    listed = [line.split(maxsplit=5)[5] for line in listing.decode().splitlines()
              if line[:10].strip().isdigit()]
    with oxu.open(sample) as arc:
        assert [m.name for m in arc if not m.is_dir] == listed
        assert arc.comment == "unoxu sample archive: a directory tree with text, code and noise"
        member = arc.getmember("hello.c")
        assert (member.mtime.year, member.mtime.month, member.mtime.day) == (2026, 12, 1)
        assert member.raw_name == b"hello.c" and member.raw_stored_name == b"hello.c"
        assert member.method in (0, 1, 2, 3)
        assert arc.getmember("docs/readme.txt").raw_stored_name == b"docs\\readme.txt"
        assert "docs" in arc.getnames()


def test_reading_out_of_order_and_streaming(generated):
    archive = generated[4]   # small blocks, random methods: many restarts
    with oxu.open(archive) as arc:
        in_order = package_tree(arc)
        members = [m for m in arc.getmembers() if not m.is_dir]
        for member in reversed(members):
            assert arc.read(member) == in_order[member.name]
        for member in random.Random(1).sample(members, len(members)):
            with arc.open(member) as stream:
                pieces = []
                while chunk := stream.read(1000):
                    pieces.append(chunk)
                assert b"".join(pieces) == in_order[member.name]
                assert stream.crc_ok


def test_member_not_found_is_a_key_error():
    with oxu.open(ROOT / "examples" / "sample.oxu") as arc:
        with pytest.raises(KeyError):
            arc.read("no/such/member")
        with pytest.raises(oxu.MemberNotFoundError) as raised:
            arc.getmember("missing.txt")
        assert "missing.txt" in str(raised.value)


def test_open_stream_holds_the_archive():
    with oxu.open(ROOT / "examples" / "sample.oxu") as arc:
        stream = arc.open("docs/words.txt")
        with pytest.raises(oxu.Error):
            arc.read("hello.c")
        stream.close()
        assert arc.read("hello.c").startswith(b"#include")


@pytest.mark.parametrize("name,reason", [
    ("flag_enciphered.oxu", oxu.UnsupportedArchiveError),
    ("flag_multivolume.oxu", oxu.UnsupportedArchiveError),
])
def test_refused_archives(name, reason):
    with pytest.raises(reason):
        oxu.open(CORPUS / name)


def test_version_too_new_is_unsupported():
    with oxu.open(CORPUS / "version_too_new.oxu") as arc:
        with pytest.raises(oxu.UnsupportedArchiveError):
            arc.getmembers()


@pytest.mark.parametrize("data,error", [
    (b"", oxu.NotAnArchiveError),
    (b"not an archive at all" * 100, oxu.NotAnArchiveError),
])
def test_not_archives(data, error):
    with pytest.raises(error):
        oxu.open(data)


def test_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(OSError):
        oxu.open(tmp_path / "missing.oxu")


def test_damaged_data_raises_with_a_reason(generated):
    data = bytearray(generated[0].read_bytes())
    with oxu.open(bytes(data)) as arc:
        big = max(arc.getmembers(), key=lambda m: m.size)
    # Damage the middle of the member data (the directory sits at the end).
    rng = random.Random(5)
    failures = 0
    for trial in range(40):
        copy = bytearray(data)
        for _ in range(4):
            copy[rng.randrange(200, len(copy) // 2)] ^= 1 << rng.randrange(8)
        try:
            with oxu.open(bytes(copy)) as arc:
                for m in arc.getmembers():
                    arc.read(m)
        except oxu.Error as error:
            failures += 1
            assert isinstance(error, (oxu.DamagedArchiveError, oxu.CrcError)), repr(error)
            assert error.reason
    assert failures > 0
    assert big.size > 0


def test_testall_names_the_failing_members(generated):
    data = bytearray(generated[2].read_bytes())   # stored: a flipped byte is a CRC failure
    data[bytes(data).index(b"line 100 of some text")] ^= 0x20
    with oxu.open(bytes(data)) as arc:
        text = arc.getmember("text.txt")
        failed = arc.testall()
        assert [m.name for m, _ in failed] == ["text.txt"]
        assert isinstance(failed[0][1], oxu.CrcError)
        with pytest.raises(oxu.CrcError):
            arc.read(text)
        with arc.open(text) as stream, pytest.raises(oxu.CrcError):
            while stream.read(1 << 16):
                pass


def hostile_archive(mkoxu, tmp_path) -> tuple[bytes, list[bytes]]:
    files = tmp_path / "files"
    files.mkdir()
    plain = [b"aaaaaaaaaaaaaaaaaaaaaa%02d" % i for i in range(4)]
    hostile = [b"..\\..\\..\\..\\..\\escape01", b"\\tmp\\oxu-absolute-name", b"a\\..\\..\\..\\escape-mid",
               b"ok\\..\\..\\outside-zzzz"]
    for number, name in enumerate(plain):
        (files / name.decode()).write_bytes(b"payload %d" % number)
    archive = make_archive(mkoxu, tmp_path / "h.oxu", files, "-D", "stored", "-m", "stored")
    data = archive.read_bytes()
    for old, new in zip(plain, hostile):
        new = new.ljust(len(old), b"x")[:len(old)]
        data = patch_stored_name(data, old, new)
    return data, hostile


def test_extractall_refuses_hostile_names(mkoxu, tmp_path):
    data, _ = hostile_archive(mkoxu, tmp_path)
    sandbox = tmp_path / "sandbox"
    target = sandbox / "a" / "b" / "c" / "out"
    target.mkdir(parents=True)
    before = {p for p in tmp_path.rglob("*")}
    with oxu.open(data) as arc:
        failed = arc.extractall(target)
    assert len(failed) == 4
    assert all(isinstance(error, oxu.UnsafeNameError) for _, error in failed)
    after = {p for p in tmp_path.rglob("*")}
    assert after == before
    assert not Path("/tmp/oxu-absolute-name").exists()


def test_extractall_never_overwrites_nor_follows_links(tmp_path):
    sample = ROOT / "examples" / "sample.oxu"
    out = tmp_path / "out"
    outside = tmp_path / "outside"
    outside.mkdir()
    out.mkdir()
    (out / "docs").symlink_to(outside)
    (out / "hello.c").write_bytes(b"mine")
    with oxu.open(sample) as arc:
        failed = {m.name: type(e) for m, e in arc.extractall(out)}
    assert (out / "hello.c").read_bytes() == b"mine"
    assert failed["hello.c"] is oxu.MemberExistsError
    assert failed["docs/readme.txt"] is oxu.UnsafeNameError
    assert list(outside.iterdir()) == []
    assert (out / "data" / "noise.bin").stat().st_size == 12000


def test_extractall_restores_times(tmp_path):
    with oxu.open(ROOT / "examples" / "sample.oxu") as arc:
        assert arc.extractall(tmp_path / "all") == []
        assert arc.extractall(tmp_path / "some", members=["hello.c", "docs/words.txt"]) == []
        # A directory keeps its stored time although its files were written after it.
        for name in ("hello.c", "docs", "docs/words.txt"):
            stamp = os.stat(tmp_path / "all" / name).st_mtime
            assert abs(stamp - arc.getmember(name).mtime.timestamp()) < 2.5, name
        assert sorted(p.name for p in (tmp_path / "some").rglob("*")) == ["docs", "hello.c", "words.txt"]


def test_extractall_of_some_members_sets_folder_times_last(mkoxu, tmp_path):
    """A folder among the chosen members ends with its stored time whatever the
    order, also when members are written into it (or folders made in it) after
    it; a folder that is not among them is not given a stored time."""
    files = tmp_path / "files"
    (files / "top" / "inner").mkdir(parents=True)
    (files / "top" / "a.txt").write_bytes(b"a" * 100)
    (files / "top" / "inner" / "deep.txt").write_bytes(b"deep\n" * 50)
    stored = datetime.datetime(2001, 2, 3, 4, 5, 6).timestamp()
    for item in sorted(files.rglob("*"), key=lambda p: -len(p.parts)):   # contents first
        os.utime(item, (stored, stored))
    archive = make_archive(mkoxu, tmp_path / "times.oxu", files)
    untouched = datetime.datetime(2010, 5, 6, 7, 8, 10).timestamp()
    cases = [
        ["top", "top/a.txt"],                                  # a folder, then a file into it
        ["top/a.txt", "top"],
        ["top", "top/inner", "top/inner/deep.txt"],            # a folder made inside a chosen one
        ["top/inner/deep.txt", "top/inner", "top"],
        ["top", "top/inner/deep.txt"],                         # top/inner made on the way
        ["top/inner", "top/inner/deep.txt", "top/a.txt"],      # top made on the way
    ]
    with oxu.open(archive) as arc:
        for number, chosen in enumerate(cases):
            out = tmp_path / f"out{number}"
            (out / "aside").mkdir(parents=True)
            os.utime(out / "aside", (untouched, untouched))
            assert arc.extractall(out, members=chosen) == [], chosen
            for name in chosen:
                assert os.stat(out / name).st_mtime == stored, (chosen, name)
            made_on_the_way = {str(Path(name).parent) for name in chosen} - set(chosen) - {"."}
            for folder in made_on_the_way:
                assert os.stat(out / folder).st_mtime != stored, (chosen, folder)
            assert os.stat(out / "aside").st_mtime == untouched, chosen
        # Without restore_times nothing is given a stored time.
        out = tmp_path / "plain"
        assert arc.extractall(out, members=["top", "top/a.txt"], restore_times=False) == []
        assert os.stat(out / "top").st_mtime != stored
        assert os.stat(out / "top" / "a.txt").st_mtime != stored


def test_threads_give_the_same_results(generated):
    archives = all_archives(generated)
    expected = {}
    for archive in archives:
        with oxu.open(archive) as arc:
            expected[archive] = package_tree(arc)
    results = {}
    errors = []

    def work(archive, threads, kind):
        try:
            source = Unseekable(archive.read_bytes()) if kind else archive
            with oxu.open(source, threads=threads) as arc:
                results[(archive, threads, kind)] = package_tree(arc)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=work, args=(archive, threads, kind))
               for archive in archives for threads in (1, 4) for kind in (0, 1)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(600)   # a guard against a deadlock, not a measure of speed
        assert not worker.is_alive(), "a reading thread did not finish: deadlock"
    assert errors == []
    for (archive, _threads, _kind), tree in results.items():
        assert tree == expected[archive]


def test_name_encodings(mkoxu, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "plain_name_one.txt").write_bytes(b"1")
    (files / "plain_name_two.txt").write_bytes(b"2")
    data = make_archive(mkoxu, tmp_path / "n.oxu", files, "-D", "stored").read_bytes()
    russian = "отчёт_2.txt".encode("cp866")
    data = patch_stored_name(data, b"plain_name_one.txt", "Привет_мир.txt".encode("cp866").ljust(18, b"_"))
    data = patch_stored_name(data, b"plain_name_two.txt", russian.ljust(18, b"_"))
    with oxu.open(data) as arc:
        assert arc.encoding == "cp866"
        assert arc.getnames()[0].startswith("Привет_мир")
    with oxu.open(data, encoding="cp437") as arc:
        assert arc.getnames()[0] == "Привет_мир.txt".encode("cp866").ljust(18, b"_").decode("cp437")
    with pytest.raises(ValueError):
        oxu.open(data, encoding="klingon")


def test_command_line(tmp_path):
    sample = str(ROOT / "examples" / "sample.oxu")
    run = lambda *args: subprocess.run([sys.executable, "-m", "oxu", *args], capture_output=True, text=True)
    listing = run("list", sample)
    assert listing.returncode == 0 and "docs/words.txt" in listing.stdout
    assert run("test", sample).stdout.strip() == "No errors detected"
    assert run("extract", sample, "-C", str(tmp_path)).returncode == 0
    assert (tmp_path / "docs" / "readme.txt").is_file()
    assert run("list", str(tmp_path / "missing.oxu")).returncode == 2


@pytest.mark.skipif(not Path("/usr/bin/time").exists(), reason="needs /usr/bin/time")
def test_streaming_a_1_gib_member_stays_small(mkoxu, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    with open(files / "big.bin", "wb") as big:
        big.truncate(1 << 30)   # sparse: a gibibyte of zeros without the disk space
    # Stored blocks: the writer is quickest at them, and the member still goes
    # through the unit decoder's blocks and the pull reader's buffer.
    archive = make_archive(mkoxu, tmp_path / "big.oxu", files, "-m", "stored")
    script = ("import hashlib, oxu, sys\n"
              "h = hashlib.sha256(); n = 0\n"
              "with oxu.open(sys.argv[1]) as arc, arc.open('big.bin') as f:\n"
              "    while chunk := f.read(1 << 16):\n"
              "        h.update(chunk); n += len(chunk)\n"
              "print(n, h.hexdigest())\n")
    done = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-c", script, str(archive)],
                          capture_output=True, text=True, check=True)
    size, digest = done.stdout.split()
    assert int(size) == 1 << 30
    zeros = hashlib.sha256()
    block = bytes(1 << 20)
    for _ in range(1024):
        zeros.update(block)
    assert digest == zeros.hexdigest()
    peak_kib = int(done.stderr.strip().splitlines()[-1])
    assert peak_kib < 64 * 1024, f"peak RSS {peak_kib} KiB"
