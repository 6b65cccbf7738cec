# SPDX-License-Identifier: MIT
"""python -m oxu list|test|extract ARCHIVE: the package's quick command line.

list prints size, date and name of each member; test decodes and checks
every member and names the ones that fail with the library's reason;
extract writes the members below a folder (-C DIR, default the current one)
by the library's safe rules.  Exit status 0 when all went well, 1 when a
member failed, 2 for a usage error or an archive that cannot be read.
"""

from __future__ import annotations

import argparse
import sys

import oxu


def _print(text: str) -> None:
    # Names are text of any origin: never let one unprintable character end the run.
    sys.stdout.write(text.encode(sys.stdout.encoding or "utf-8", "backslashreplace")
                     .decode(sys.stdout.encoding or "utf-8") + "\n")


def _list(arc: oxu.Archive, _args) -> int:
    for member in arc:
        when = member.mtime.strftime("%Y-%m-%d %H:%M:%S") if member.mtime else "-" * 19
        _print(f"{member.size:10d} {when} {member.name}{'/' if member.is_dir else ''}")
    return 0


def _print_failures(failed: list[tuple[oxu.Member, oxu.Error]]) -> None:
    for member, error in failed:
        _print(f"{member.name}: {error.reason}")


def _test(arc: oxu.Archive, _args) -> int:
    failed = arc.testall()
    _print_failures(failed)
    _print("No errors detected" if not failed else f"{len(failed)} member(s) failed")
    return 1 if failed else 0


def _extract(arc: oxu.Archive, args) -> int:
    failed = arc.extractall(args.directory)
    _print_failures(failed)
    return 1 if failed else 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m oxu", description="List, test or extract an OXU archive.")
    parser.add_argument("--names", default="auto", choices=oxu.ENCODINGS,
                        help="encoding of names that are not UTF-8 (default: detected)")
    parser.add_argument("-T", "--threads", type=int, default=0, help="decoding threads (0: every CPU)")
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("list", "test", "extract"):
        command = commands.add_parser(name)
        command.add_argument("archive")
        if name == "extract":
            command.add_argument("-C", dest="directory", default=".", help="folder to extract into")
    args = parser.parse_args(argv)
    try:
        with oxu.open(args.archive, threads=args.threads, encoding=args.names) as arc:
            return {"list": _list, "test": _test, "extract": _extract}[args.command](arc, args)
    except oxu.Error as error:
        print(f"{args.archive}: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
