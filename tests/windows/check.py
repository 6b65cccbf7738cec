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
    corpus = [os.path.join(source, 'examples', 'sample.oxu')]
    corpus += sorted(os.path.join(source, 'tests', 'fuzz', 'corpus', n)
                     for n in os.listdir(os.path.join(source, 'tests', 'fuzz', 'corpus')))
    corpus += sorted(os.path.join(archives_dir, n) for n in os.listdir(archives_dir)
                     if n.startswith('soak'))
    hostile = sorted(n[:-4] for n in os.listdir(archives_dir) if n.endswith('.oxu')
                     and not n.startswith('soak'))

    # Each case: a folder with the archive copied in as a.oxu; the runs
    # (program, arguments, output folder) in it.
    cases = []
    def add(kind, archive, runs):
        folder = os.path.join(work, 'case%d' % len(cases))
        for side in ('lin', 'win'):
            os.makedirs(os.path.join(folder, side))
            shutil.copy(archive, os.path.join(folder, side, 'a.oxu'))
        cases.append((kind, archive, folder, runs))

    for archive in corpus:
        add('same', archive, [('unoxu', ['-l', 'a.oxu']), ('unoxu', ['-oout', 'a.oxu']),
                              ('unoxu', ['-j', '-ojunk', 'a.oxu']),
                              ('oxu', ['extract', '-q', '-C', 'oxout', 'a.oxu']),
                              ('oxu', ['list', 'a.oxu'])])
    for name in hostile:
        add(name, os.path.join(archives_dir, name + '.oxu'), [('unoxu', ['-oout', 'a.oxu'])])

    # Linux runs, and the batch of Windows runs.
    batch = ['@echo off']
    for kind, archive, folder, runs in cases:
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
            run = '"Z:%s" %s > out%d 2> err%d' % (exe.replace('/', '\\'), ' '.join(args), i, i)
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

    for kind, archive, folder, runs in cases:
        lin, win = os.path.join(folder, 'lin'), os.path.join(folder, 'win')
        def read(side, name):
            with open(os.path.join(side, name), 'rb') as f:
                return f.read()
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
