#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The Windows build checked under Wine against the Linux build.
#
#   tests/windows/check.py LINUX_BUILD MINGW_BUILD WORK_DIR
#
# For every archive of the corpus (the shipped sample, the fuzz corpus, the
# round-trip soak's archives, whose names mean the same on both systems)
# unoxu.exe and oxu.exe under Wine must give what the Linux programs give:
# the same files, the same exit status, and standard output and error equal
# once line ends (CR LF) and separators ('\' for '/') are made alike.  For
# the archives of hostile names the Windows result is derived instead: the
# hostile name refused with its "Unsafe name" message (status 7), or for
# names that differ only in case the second one "exists", and nothing made
# anywhere but the one member that is safe, inside the output folder.
# Cases of the Windows build's own: files that stand at members' names
# (oxu extract -f replaces them, -u only the older ones, neither a folder),
# names in a code page (written as the characters unoxu's rule or oxu's
# --names choice gives), names past the classic 260-character limit of a
# path; there the files made are checked by name and contents as well.
#
# Every run of the Windows programs goes into one batch file, run by one
# Wine process (cmd), to keep the time down.
import hashlib
import os
import shutil
import subprocess
import sys


def tree(root):
    """Files (with a digest of their bytes) and folders below root."""
    found = {}
    for folder, dirs, files in os.walk(root):
        if folder == root:
            files = [f for f in files if f not in RESULTS]
        for name in dirs:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = 'dir'
        for name in files:
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


def alike(data, text_mode):
    """Output with '/' for every '\\' and, from a stream in Windows' text
    mode, without the CR that it puts before every line feed."""
    if text_mode:
        data = data.replace(b'\r\n', b'\n')
    return data.replace(b'\\', b'/')


RESULTS = ('a.oxu',) + tuple('%s%d' % (s, i) for s in ('out', 'err', 'status') for i in range(5))


def main():
    linux, mingw, work = (os.path.abspath(a) for a in sys.argv[1:4])
    source = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    unoxu, oxu = os.path.join(linux, 'unoxu'), os.path.join(linux, 'src', 'oxu', 'oxu')
    unoxu_exe = os.path.join(mingw, 'unoxu.exe')
    oxu_exe = os.path.join(mingw, 'src', 'oxu', 'oxu.exe')
    shutil.rmtree(work, ignore_errors=True)
    archives_dir = os.path.join(work, 'archives')
    os.makedirs(archives_dir)
    maker = os.path.join(linux, 'tests', 'make_windows_archives')
    soak_count = os.environ.get('OXU_WINDOWS_SOAK', '30')
    subprocess.run([maker, 'soak', archives_dir, soak_count], check=True)
    subprocess.run([maker, 'hostile', archives_dir], check=True)
    special_dir = os.path.join(work, 'special')
    os.makedirs(special_dir)
    subprocess.run([maker, 'special', special_dir], check=True)
    corpus = [os.path.join(source, 'examples', 'sample.oxu')]
    corpus += sorted(os.path.join(source, 'tests', 'fuzz', 'corpus', n)
                     for n in os.listdir(os.path.join(source, 'tests', 'fuzz', 'corpus')))
    corpus += sorted(os.path.join(archives_dir, n) for n in os.listdir(archives_dir)
                     if n.startswith('soak'))
    hostile = sorted(n[:-4] for n in os.listdir(archives_dir) if n.endswith('.oxu')
                     and not n.startswith('soak'))

    # Each case: a folder with the archive copied in as a.oxu; the runs
    # (program, arguments, output folder) in it.
    # A case may have files, folders and links put in place first (`setup`:
    # path, contents or None for a folder or the text of a link, modification
    # time or None), and the exact trees expected below folders of the
    # Windows side (`expect`: folder, {path: contents or None for a folder}).
    cases = []
    def add(kind, archive, runs, setup=(), expect=()):
        folder = os.path.join(work, 'case%d' % len(cases))
        for side in ('lin', 'win'):
            os.makedirs(os.path.join(folder, side))
            shutil.copy(archive, os.path.join(folder, side, 'a.oxu'))
            for path, contents, when in setup:
                full = os.path.join(folder, side, path)
                if contents is None:
                    os.makedirs(full)
                    continue
                os.makedirs(os.path.dirname(full), exist_ok=True)
                if isinstance(contents, str):
                    os.symlink(contents, full)
                    continue
                with open(full, 'wb') as f:
                    f.write(contents)
                if when is not None:
                    os.utime(full, (when, when))
        cases.append((kind, archive, folder, runs, expect))

    for archive in corpus:
        add('same', archive, [('unoxu', ['-l', 'a.oxu']), ('unoxu', ['-oout', 'a.oxu']),
                              ('unoxu', ['-j', '-ojunk', 'a.oxu']),
                              ('oxu', ['extract', '-q', '-C', 'oxout', 'a.oxu']),
                              ('oxu', ['list', 'a.oxu'])])
    for name in hostile:
        add(name, os.path.join(archives_dir, name + '.oxu'), [('unoxu', ['-oout', 'a.oxu'])])

    # Files at members' names: mine, one from 1990 and one from 2020 (the
    # members are from 2000), and a folder.
    existing = os.path.join(special_dir, 'existing.oxu')
    standing = [('oxout/older.txt', b'mine', 631152000), ('oxout/newer.txt', b'mine', 1577836800),
                ('oxout/folder', None, None)]
    for option, older, newer in (('-f', b'older.txt', b'newer.txt'), ('-u', b'older.txt', b'mine'),
                                 ('-q', b'mine', b'mine')):
        add('same', existing, [('oxu', ['extract', option, '-C', 'oxout', 'a.oxu'])], standing,
            [('oxout', {'older.txt': older, 'newer.txt': newer, 'fresh.txt': b'fresh.txt',
                        'folder': None})])
    # Names in a code page: unoxu writes the characters of code page 437,
    # oxu those of the page chosen with --names (the Linux oxu too).
    coded = os.path.join(special_dir, 'coded.oxu')
    stored = b'\xcf\xf0\xe8\xe2\xe5\xf2.txt'
    cyrillic, dos = stored.decode('cp1251'), stored.decode('cp437')
    coded_files = {'caf\u00e9.txt': 'caf\u00e9.txt'.encode(), 'top': None, 'top/sub': None,
                   'top/sub/x.txt': b'top\\sub\\x.txt'}
    add('expect', coded, [('unoxu', ['-oout', 'a.oxu'])],
        expect=[('out', dict(coded_files, **{dos: stored}))])
    for choice, name in (('cp1251', cyrillic), ('cp437', dos)):
        add('same', coded, [('oxu', ['extract', '-q', '--names', choice, '-C', 'oxout', 'a.oxu'])],
            expect=[('oxout', dict(coded_files, **{name: stored}))])
    add('same', coded, [('oxu', ['extract', '-q', '--names', 'cp1251', '--strip-components', '1',
                                 '-C', 'oxout', 'a.oxu'])],
        expect=[('oxout', {'sub': None, 'sub/x.txt': b'top\\sub\\x.txt'})])
    # Long paths: names of nearly 260 characters below a long output path.
    deep = os.path.join(special_dir, 'deep.oxu')
    levels = ['level%d_%s' % (level, 'x' * 50) for level in range(4)]
    deep_files = {'/'.join(levels[:depth]): None for depth in range(1, 5)}
    for leaf in ('file.txt', 'second.txt'):
        deep_files['/'.join(levels + [leaf])] = '\\'.join(levels + [leaf]).encode()
    # oxu makes its output folder with the missing folders above it, also
    # when that path alone is over 260 characters.
    long_out = 'o' + 'p' * 200
    made_out = 'q' * 70 + '/oxout'
    add('same', deep, [('unoxu', ['-o' + long_out, 'a.oxu']),
                       ('oxu', ['extract', '-q', '-C', long_out + '/oxout', 'a.oxu']),
                       ('oxu', ['extract', '-q', '-C', long_out + '/' + made_out, 'a.oxu'])],
        expect=[(long_out, dict(deep_files, oxout=None, **{'q' * 70: None, made_out: None},
                                **{'oxout/' + k: v for k, v in deep_files.items()},
                                **{made_out + '/' + k: v for k, v in deep_files.items()}))])
    # Links below the output folder, made on the Linux side (Wine shows them
    # as reparse points): neither entered, written through nor replaced.
    links = os.path.join(special_dir, 'links.oxu')
    # Wine shows a link to a file as a plain file: -f would replace it (the
    # link, never its target), where the Linux build leaves it.
    untouched = ('elsewhere', {'target.txt': b'theirs'})
    for runs, file_link in (([('unoxu', ['-oout', 'a.oxu'])], True),
                            ([('oxu', ['extract', '-q', '-C', 'oxout', 'a.oxu'])], True),
                            ([('oxu', ['extract', '-q', '-f', '-C', 'oxout', 'a.oxu'])], False)):
        top = runs[0][1][-2].replace('-o', '')
        linked = [('elsewhere/target.txt', b'theirs', None), (top + '/linkdir', '../elsewhere', None)]
        made = {'linkdir': None, 'after': b'after'}
        if file_link:
            linked.append((top + '/linkfile.txt', '../elsewhere/target.txt', None))
            made['linkfile.txt'] = b'theirs'
        else:
            made['linkfile.txt'] = b'linkfile.txt'
        add('same', links, runs, linked, [untouched, (top, made)])

    # Linux runs, and the batch of Windows runs.
    batch = ['@echo off']
    for kind, archive, folder, runs, expect in cases:
        for i, (program, args) in enumerate(runs):
            for side in ('lin', 'win'):
                for arg in args:
                    if arg.startswith('-o') and len(arg) > 2:
                        os.makedirs(os.path.join(folder, side, arg[2:]), exist_ok=True)
            here = os.path.join(folder, 'lin')
            with open(os.path.join(here, 'out%d' % i), 'wb') as out, \
                    open(os.path.join(here, 'err%d' % i), 'wb') as err:
                status = subprocess.run([unoxu if program == 'unoxu' else oxu] + args, cwd=here,
                                        stdout=out, stderr=err).returncode
            with open(os.path.join(here, 'status%d' % i), 'w') as f:
                f.write('%d\n' % status)
            exe = unoxu_exe if program == 'unoxu' else oxu_exe
            batch.append('cd /d "Z:%s"' % os.path.join(folder, 'win').replace('/', '\\'))
            run = '"Z:%s" %s > out%d 2> err%d' % (
                exe.replace('/', '\\'), ' '.join(a.replace('/', '\\') for a in args), i, i)
            batch.append(run)
            # 9009 is cmd's own "could not start it": Wine now and then fails to
            # start a program under load; nothing ran, so run it again (twice at most).
            for _ in range(2):
                batch.append('if errorlevel 9009 if not errorlevel 9010 ' + run)
            batch.append('echo %%ERRORLEVEL%% > status%d' % i)
    with open(os.path.join(work, 'runs.bat'), 'w', newline='\r\n') as f:
        f.write('\n'.join(batch) + '\n')
    subprocess.run(['wine', 'cmd', '/c', os.path.join(work, 'runs.bat')],
                   stdout=subprocess.DEVNULL)

    failures = 0
    def fail(folder, what):
        nonlocal failures
        failures += 1
        print('FAIL %s: %s' % (folder, what))

    for kind, archive, folder, runs, expect in cases:
        lin, win = os.path.join(folder, 'lin'), os.path.join(folder, 'win')
        def read(side, name):
            with open(os.path.join(side, name), 'rb') as f:
                return f.read()
        for top, wanted in expect:
            wanted = {os.path.join(top, k): 'dir' if v is None else hashlib.sha256(v).hexdigest()
                      for k, v in wanted.items()}
            made = {k: v for k, v in tree(win).items() if k.startswith(top + os.sep)}
            if made != wanted:
                fail(folder, '%s: below %s %s' % (
                    ' | '.join(' '.join(args) for _, args in runs), top[:20],
                    sorted(set(made) ^ set(wanted)) or 'other contents'))
        if kind == 'expect':
            continue
        for i, (program, args) in enumerate(runs):
            if kind != 'same':
                continue
            what = '%s %s on %s' % (program, ' '.join(args), os.path.basename(archive))
            if int(read(lin, 'status%d' % i)) != int(read(win, 'status%d' % i)):
                fail(folder, '%s: status %s on Linux, %s under Wine' % (
                    what, read(lin, 'status%d' % i).strip(), read(win, 'status%d' % i).strip()))
            for stream in ('out', 'err'):
                if alike(read(lin, '%s%d' % (stream, i)), False) != alike(read(win, '%s%d' % (stream, i)), True):
                    fail(folder, '%s: standard %s differs' % (what, 'output' if stream == 'out' else 'error'))
        if kind == 'same':
            if tree(lin) != tree(win):
                fail(folder, 'trees differ on %s' % os.path.basename(archive))
            continue
        # Hostile names: the first stored name is refused, the others made.
        with open(os.path.join(os.path.dirname(archive), kind + '.names'), 'rb') as f:
            names = f.read().split(b'\n')[:-1]
        err, status = read(win, 'err0'), int(read(win, 'status0'))
        made = tree(win)
        if kind == 'cased':
            expected_err = b'File "out\\README.TXT" exists, skipping.\r\n'
            expected_status, expected_made = 0, {'out', 'out/Readme.txt', 'out/other'}
        else:
            expected_err = b'Unsafe name "' + names[0] + b'", skipping.\r\n'
            expected_status, expected_made = 7, {'out', 'out/after'}
        if err != expected_err or status != expected_status:
            fail(folder, 'hostile name %r: %r, status %d' % (names[0], err, status))
        if set(made) != expected_made:
            fail(folder, 'hostile name %r made %s' % (names[0], sorted(made)))

    checked = len(cases)
    print('%d passed, %d failed' % (checked - failures if failures < checked else 0, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
