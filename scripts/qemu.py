#!/usr/bin/env python3
"""Boots the image under QEMU, reads the serial console and judges the run.

The run ends when the guest resets (QEMU runs with -no-reboot), when it
panics, or when the time limit passes. Pass or fail is decided from the
console text, never from QEMU's exit status alone."""
import argparse
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

TIMESTAMP = re.compile(r'^\[\s*\d+\.\d{6}\] ')
PANIC = re.compile(r'Kernel panic - not syncing|PANIC: early exception|kernel BUG at')
END_OF_BOOT = 'reboot: machine restart'
# QEMU processes running now (each in a session of its own), for callers that must stop them all.
running = set()


def qemu_command(kernel, machine='q35', cpu='max', smp=1, mem=256, append='', initrd=None,
                 icount=False, lazy_ram=False, extra=(), monitor=None):
    """mem: MiB, or a QEMU size ("23.5M"). lazy_ram: reserve no host memory for the
    guest's RAM up front, so that a guest larger than the host starts (only what it
    touches is used). monitor: a Unix socket path for the QEMU monitor."""
    size = '%dM' % mem if isinstance(mem, int) else mem
    if lazy_ram:
        machine += ',memory-backend=ram'
    cmd = ['qemu-system-x86_64', '-machine', machine, '-cpu', cpu, '-smp', str(smp),
           '-m', size, '-kernel', kernel, '-append', append, '-display', 'none',
           '-serial', 'stdio', '-monitor',
           'unix:%s,server=on,wait=off' % monitor if monitor else 'none', '-no-reboot', '-nodefaults']
    if lazy_ram:
        cmd += ['-object', 'memory-backend-ram,id=ram,size=%s,reserve=off' % size]
    if initrd:
        cmd += ['-initrd', initrd]
    if icount:
        cmd += ['-icount', 'shift=0,align=off,sleep=off']
    return cmd + list(extra)


def monitor_command(path, command):
    """Sends one command to the QEMU monitor listening on the Unix socket path."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(path)

        def prompt():
            seen = b''
            while b'(qemu)' not in seen:
                chunk = s.recv(4096)
                if not chunk:
                    break
                seen += chunk

        prompt()
        s.sendall(command.encode() + b'\n')
        # The prompt after the command says it was taken.
        prompt()


def run(cmd, timeout, echo=False, idle_after=None, stay=3.0, at_idle=None):
    """Returns (console lines without time stamps, how the run ended). With
    idle_after (a regex), a guest that prints a matching line and then stays
    up for stay seconds ends the run as 'idle': a system that has finished
    starting and waits. at_idle: (monitor socket, commands) sent once the
    guest idles; it must then stay up for stay seconds more."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    running.add(proc)
    lines, buf, ended = [], b'', 'timeout'
    deadline = time.monotonic() + timeout
    panic_deadline = None
    idle_deadline = None
    idle_re = re.compile(idle_after) if idle_after else None
    try:
        while True:
            now = time.monotonic()
            limit = min(x for x in (deadline, panic_deadline, idle_deadline) if x)
            if at_idle and idle_deadline and now >= idle_deadline and not panic_deadline:
                for command in at_idle[1]:
                    monitor_command(at_idle[0], command)
                at_idle = None
                idle_deadline = time.monotonic() + stay
                continue
            if now >= limit:
                if panic_deadline and now >= panic_deadline:
                    ended = 'panic'
                elif idle_deadline and now >= idle_deadline:
                    ended = 'idle'
                else:
                    ended = 'timeout'
                break
            ready, _, _ = select.select([proc.stdout], [], [], limit - now)
            if not ready:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                proc.wait()
                ended = 'panic' if panic_deadline else 'exit'
                break
            buf += chunk
            while b'\n' in buf:
                raw, buf = buf.split(b'\n', 1)
                text = raw.decode('utf-8', 'replace').rstrip('\r')
                if echo:
                    print(text, flush=True)
                line = TIMESTAMP.sub('', text)
                lines.append(line)
                # Give the report a moment to finish, then stop the guest.
                if PANIC.search(line) and not panic_deadline:
                    panic_deadline = time.monotonic() + 2
                if idle_re and not idle_deadline and idle_re.search(line):
                    idle_deadline = time.monotonic() + stay
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        running.discard(proc)
    if buf:
        lines.append(TIMESTAMP.sub('', buf.decode('utf-8', 'replace')))
    return lines, ended


def parse_ktap(lines):
    """Returns (passed, failed, skipped, problems) over the test cases of a KTAP report."""
    problems, passed, failed, skipped = [], 0, 0, 0
    try:
        start = lines.index('KTAP version 1')
    except ValueError:
        return 0, 0, 0, ['no KTAP report']
    body = lines[start + 1:]
    plan = re.match(r'^1\.\.(\d+)$', body[0]) if body else None
    if not plan:
        return 0, 0, 0, ['no top-level test plan']
    nsuites, suites_seen = int(plan.group(1)), 0
    sub_plan, sub_seen, suite = None, 0, None
    for line in body[1:]:
        m = re.match(r'^    # Subtest: (\S+)', line)
        if m:
            suite, sub_plan, sub_seen = m.group(1), None, 0
            continue
        m = re.match(r'^    1\.\.(\d+)$', line)
        if m:
            sub_plan = int(m.group(1))
            continue
        m = re.match(r'^    (ok|not ok) (\d+) (\S+)(.*)$', line)
        if m:
            sub_seen += 1
            if m.group(1) == 'not ok':
                failed += 1
                problems.append('not ok: %s.%s' % (suite, m.group(3)))
            elif '# SKIP' in m.group(4):
                skipped += 1
            else:
                passed += 1
            continue
        m = re.match(r'^(ok|not ok) (\d+) (\S+)', line)
        if m:
            suites_seen += 1
            if sub_plan is None:
                problems.append('suite %s has no plan' % m.group(3))
            elif sub_seen != sub_plan:
                problems.append('suite %s planned %d cases, ran %d' % (m.group(3), sub_plan, sub_seen))
            if m.group(1) == 'not ok' and not any(p.startswith('not ok: %s.' % m.group(3))
                                                  for p in problems):
                problems.append('suite %s failed' % m.group(3))
            if suites_seen == nsuites:
                break
    if suites_seen != nsuites:
        problems.append('planned %d suites, saw %d' % (nsuites, suites_seen))
    return passed, failed, skipped, problems


def expect_in_order(lines, patterns):
    """Problems for the patterns that do not match lines in the given order."""
    pos = 0
    for pat in patterns:
        rx = re.compile(pat)
        while pos < len(lines) and not rx.search(lines[pos]):
            pos += 1
        if pos == len(lines):
            return ['missing (in order): %s' % pat]
        pos += 1
    return []


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--kernel', default='build/kernimage')
    ap.add_argument('--machine', default='q35')
    ap.add_argument('--cpu', default='max')
    ap.add_argument('--smp', type=int, default=1)
    ap.add_argument('--mem', type=int, default=256)
    ap.add_argument('--initrd')
    ap.add_argument('--append', default='earlyprintk=serial,ttyS0,115200 console=ttyS0,115200')
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--ktap', action='store_true', help='judge the KTAP report')
    ap.add_argument('--suites', help='with --ktap: the suites "ktest=" names, each of which must run')
    ap.add_argument('--expect', action='append', default=[], help='regex, in order')
    ap.add_argument('--quiet', action='store_true')
    ap.add_argument('--idle-after', help='regex: the run ends well when the guest stays up after it')
    args = ap.parse_args()
    cmd = qemu_command(args.kernel, args.machine, args.cpu, args.smp, args.mem, args.append,
                       args.initrd)
    lines, ended = run(cmd, args.timeout, echo=not args.quiet, idle_after=args.idle_after)
    problems = []
    if ended == 'panic':
        problems.append('the kernel panicked')
    elif ended == 'timeout':
        problems.append('no end within %gs' % args.timeout)
    problems += expect_in_order(lines, args.expect)
    counts = None
    if args.ktap:
        counts = parse_ktap(lines)
        problems += counts[3]
        ran = {m.group(1) for m in map(re.compile(r'^    # Subtest: (\S+)').match, lines) if m}
        if args.suites and args.suites != 'all':
            problems += ['no suite %s in this image' % x for x in args.suites.split(',') if x not in ran]
    for p in problems:
        print('qemu.py: ' + p, file=sys.stderr, flush=True)
    if counts:
        print('KTAP: %s, %d passed, %d failed, %d skipped' % ('FAIL' if problems else 'PASS', *counts[:3]))
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
