#!/usr/bin/env python3
"""Runs every test layer and prints a closing line "N passed, N failed".

Layers: host tests (GoogleTest under the sanitizers, in shards), the fuzz
targets (a short run each, after their regression corpus), the thread-safety
pass, and QEMU boots of the image (boot-line checks and the in-kernel KTAP
suites). The layers only queue jobs; a pool as wide as the CPUs this process
may use runs them, longest first, each with its own time limit and its own
log under build/test-logs/, and prints each result as the job ends."""
import glob
import json
import os
import re
import signal
import struct
import shutil
import subprocess
import tempfile
import sys
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'scripts'))
import qemu  # noqa: E402

BUILD = os.path.join(ROOT, 'build')
KERNEL = os.path.join(BUILD, 'kernimage')
LOGS = os.path.join(BUILD, 'test-logs')
FUZZ_SECONDS = int(os.environ.get('VEMRO_FUZZ_SECONDS', '15'))
SERIAL = 'earlyprintk=serial,ttyS0,115200 console=ttyS0,115200'
CPUS = len(os.sched_getaffinity(0))
# Multiplies every time limit, for machines much slower than a desktop core.
TIMEOUT_SCALE = float(os.environ.get('VEMRO_TIMEOUT_SCALE', '1'))
HOST_SHARD_SECONDS = 600

totals = {'passed': 0, 'failed': 0}
failures = []


class Outcome:
    """What one job adds to the totals, and what it prints, kept until it ends."""

    def __init__(self):
        self.passed, self.failed, self.failures, self.text = 0, 0, [], []

    def record(self, name, ok, detail=''):
        self.count(name, ok)
        self.say('%s %s%s' % ('PASS' if ok else 'FAIL', name, (': ' + detail) if detail else ''))

    def count(self, name, ok):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            self.failures.append(name)

    def say(self, text):
        self.text.append(text.rstrip('\n'))


def merge(outcome):
    totals['passed'] += outcome.passed
    totals['failed'] += outcome.failed
    failures.extend(outcome.failures)
    if outcome.text:
        print('\n'.join(outcome.text), flush=True)


def record(name, ok, detail=''):
    """Counts and prints a result at once (for checks made outside the jobs)."""
    o = Outcome()
    o.record(name, ok, detail)
    merge(o)


log_names = set()


def log_path(name):
    """A log file of its own for each job, named after it."""
    base = re.sub(r'[^A-Za-z0-9.=+-]+', '_', name).strip('_')[:120]
    stem, n = base, 1
    while stem in log_names:
        n += 1
        stem = '%s-%d' % (base, n)
    log_names.add(stem)
    return os.path.join(LOGS, stem + '.log')


def time_limit(seconds):
    """A job's limit when it starts: stretched while the machine is busier than
    its CPUs (other work shares them), within bounds so a hang is still caught."""
    busy = os.getloadavg()[0] / (os.cpu_count() or 1)
    return seconds * TIMEOUT_SCALE * min(3.0, max(1.0, busy))


def run_logged(cmd, log, limit, env=None, cwd=None):
    """Runs cmd with its output in the file log; returns its exit status, or
    None when it ran past limit seconds (it and its children are then killed)."""
    with open(log, 'w') as f:
        f.write('$ %s\n' % ' '.join(cmd))
        f.flush()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                env=env, cwd=cwd, start_new_session=True)
        qemu.running.add(proc)
        try:
            return proc.wait(limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            f.write('\n(killed after %.0fs)\n' % limit)
            return None
        finally:
            qemu.running.discard(proc)


def tail(path, n=4000):
    with open(path, errors='replace') as f:
        return f.read()[-n:]


class Pool:
    """Jobs run longest first (by their last recorded time, else a guess), each
    taking the CPUs it needs, as many at once as the CPUs allow."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.jobs = []
        self.history_file = os.path.join(LOGS, 'durations.json')
        try:
            with open(self.history_file) as f:
                self.history = json.load(f)
        except (OSError, ValueError):
            self.history = {}

    def submit(self, name, fn, guess, cpus=1):
        """fn(outcome) does the work; guess is its expected length in seconds."""
        self.jobs.append((name, fn, self.history.get(name, guess), min(cpus, self.cpus)))

    def run(self):
        pending = sorted(self.jobs, key=lambda j: -j[2])
        self.jobs = []
        free, running, durations = self.cpus, {}, {}

        def work(job):
            name, fn, _, _ = job
            outcome, start = Outcome(), time.monotonic()
            try:
                fn(outcome)
            except Exception as e:  # a broken job fails alone
                outcome.record(name, False, 'runner error: %r' % e)
            return outcome, time.monotonic() - start

        with ThreadPoolExecutor(max_workers=max(1, len(pending))) as ex:
            while pending or running:
                for job in list(pending):
                    if job[3] <= free or not running:
                        pending.remove(job)
                        free -= job[3]
                        running[ex.submit(work, job)] = job
                    if free <= 0:
                        break
                done, _ = wait(running, return_when=FIRST_COMPLETED)
                for fut in done:
                    job = running.pop(fut)
                    free += job[3]
                    outcome, seconds = fut.result()
                    durations[job[0]] = round(seconds, 1)
                    merge(outcome)
        self.history.update(durations)
        with open(self.history_file, 'w') as f:
            json.dump(self.history, f, indent=0, sort_keys=True)


pool = Pool(CPUS)


def host_shard(binary, index, count):
    name = 'host tests %d/%d' % (index + 1, count)
    log = log_path('host-%d-of-%d' % (index + 1, count))
    report = log[:-4] + '.json'

    def job(out):
        if os.path.exists(report):
            os.unlink(report)
        env = dict(os.environ, GTEST_TOTAL_SHARDS=str(count), GTEST_SHARD_INDEX=str(index))
        limit = time_limit(HOST_SHARD_SECONDS)
        rc = run_logged([binary, '--gtest_output=json:' + report], log, limit, env=env)
        if rc is None or not os.path.exists(report):
            out.say(tail(log))
            out.record(name, False, ('no end within %ds' % limit if rc is None else
                                     'no report (exit %d)' % rc) + '; log ' + os.path.relpath(log))
            return
        with open(report) as f:
            data = json.load(f)
        failed = 0
        for suite in data.get('testsuites', []):
            for case in suite.get('testsuite', []):
                ok = not case.get('failures')
                if not ok:
                    out.say('\n'.join(fl.get('failure', '') for fl in case['failures']))
                if case.get('result') == 'SKIPPED':
                    continue
                out.count('host %s.%s' % (suite['name'], case['name']), ok)
                if not ok:
                    failed += 1
                    out.say('FAIL host %s.%s' % (suite['name'], case['name']))
        if rc != 0 and not failed:
            out.say(tail(log))
            out.record(name + ' exit status', False, '%d; log %s' % (rc, os.path.relpath(log)))
        out.say('%s: %d passed, %d failed' % (name, out.passed, out.failed))

    return name, job


def host_tests():
    binary = os.path.join(BUILD, 'host_tests')
    if not os.access(binary, os.X_OK):
        record('host_tests', False, 'not built')
        return
    # More shards than CPUs, so that the few long cases spread out and the
    # pool can fill the gaps the boots leave.
    count = 2 * CPUS
    for i in range(count):
        name, job = host_shard(binary, i, count)
        pool.submit(name, job, guess=100.0 / count)


def fuzz_targets():
    for binary in sorted(glob.glob(os.path.join(BUILD, 'fuzz', 'fuzz_*'))):
        if not os.access(binary, os.X_OK) or os.path.isdir(binary):
            continue
        name = os.path.basename(binary)
        corpus = os.path.join(ROOT, 'tests', 'fuzz', 'corpus', name)
        work = os.path.join(BUILD, 'fuzz-work', name)
        os.makedirs(work, exist_ok=True)
        cmd = [binary, '-max_total_time=%d' % FUZZ_SECONDS, '-timeout=10', '-rss_limit_mb=2048',
               '-print_final_stats=0', '-artifact_prefix=' + work + '/', work]
        if os.path.isdir(corpus):
            cmd.append(corpus)

        def job(out, cmd=cmd, name=name, log=log_path('fuzz-' + name)):
            # The corpus replay comes before the timed run: allow for both.
            limit = time_limit(FUZZ_SECONDS + 120)
            rc = run_logged(cmd, log, limit)
            if rc != 0:
                out.say(tail(log, 3000))
            why = 'no end within %ds' % limit if rc is None else 'exit %d' % rc
            out.record('fuzz ' + name, rc == 0, '' if rc == 0 else why + '; log ' + os.path.relpath(log))

        pool.submit('fuzz ' + name, job, guess=FUZZ_SECONDS + 2)


def thread_safety():
    # The pass runs one compiler per source: give it half the CPUs, so that
    # boots and shards run beside it.
    cpus = max(1, CPUS // 2)

    log = log_path('thread-safety')

    def job(out):
        env = dict(os.environ, VEMRO_TSA_JOBS=str(cpus))
        limit = time_limit(900)
        rc = run_logged([sys.executable, os.path.join(ROOT, 'scripts', 'tsa-check.py')], log, limit, env=env)
        if rc != 0:
            out.say(tail(log))
        out.record('thread-safety analysis', rc == 0, '' if rc == 0 else 'log ' + os.path.relpath(log))

    pool.submit('thread-safety analysis', job, guess=120.0, cpus=cpus)


STOP_END = r'^---\[ end Kernel panic - not syncing: .* \]---$'
RESTART = r'^reboot: machine restart$'
# The last line of start-up: the image is write-protected (or protection is off).
END_OF_STARTUP = r'^(x86/mm: Checked W\+X mappings: |Kernel memory protection disabled\.$)'
BOOT_LINES = [
    r'^Vemro version 5\.5\.0-2-amd64 \(',
    r'^Command line: ',
    r'^BIOS-provided physical RAM map:',
    r'^BIOS-e820: \[mem 0x[0-9a-f]{16}-0x[0-9a-f]{16}\] \S',
    r'^Kernel command line: ',
    r'^reboot: machine restart',
]
# The 8250 console takes over from the early one; only the port QEMU has is reported.
CONSOLE_LINES = [
    r'^printk: console \[ttyS0\] enabled$',
    r'^printk: bootconsole \[earlyser0\] disabled$',
    r'^Serial: 8250/16550 driver, 4 ports, IRQ sharing enabled$',
    r'^ttyS0 at I/O 0x3f8 \(irq = 4, base_baud = 115200\) is a 16550A$',
]
# Attribute changes and the end of start-up, in a boot that runs every suite.
IRQ_LINES = [
    r'^NR_IRQS: 33024, nr_irqs: \d+, preallocated irqs: 16$',
    r'^do_IRQ: 0\.97 No irq handler for vector$',
    r'^irq \d+: nobody cared \(try booting with the "irqpoll" option\)$',
    r'^Disabling IRQ #\d+$',
    r'^Unbalanced enable for IRQ \d+$',
    r'^genirq: Flags mismatch irq \d+\. 00000080 \(mismatch\) vs\. 00002080 \(first\)$',
]
PROTECTION_LINES = [
    r'^NX \(Execute Disable\) protection: active$',
    r'^x86/PAT: Configuration \[0-7\]: WB  WC  UC- UC  WB  WP  UC- WT\s*$',
    r'^CPA  protect    Text NX: 0x[0-9a-f]{16} - 0x[0-9a-f]{16} PFN [0-9a-f]+ '
    r'req [0-9a-f]{16} prevent 8000000000000000$',
    r'^Freeing unused kernel image \(initmem\) memory: [1-9]\d*K$',
    r'^Write protecting the kernel read-only data: [1-9]\d*k$',
    r'^Freeing unused kernel image \(text/rodata gap\) memory: [1-9]\d*K$',
    r'^Freeing unused kernel image \(rodata/data gap\) memory: [1-9]\d*K$',
    r'^x86/mm: Checked W\+X mappings: passed, no W\+X pages found\.$',
    r'^CPA  protect  Rodata RO: 0x[0-9a-f]{16} - 0x[0-9a-f]{16} PFN [0-9a-f]+ '
    r'req [0-9a-f]{16} prevent 0000000000000002$',
]
# Deferred work and the end of start-up, in process 1, on a boot without tests.
STARTUP_LINES = [
    r'^rcu: Hierarchical RCU implementation\.$',
    r'^rcu: RCU calculated value of scheduler-enlistment delay is \d+ jiffies\.$',
    r'^rcu: Hierarchical SRCU implementation\.$',
    r'^smp: Bringing up secondary CPUs \.\.\.$',
    r'^smp: Brought up 1 node, 1 CPU$',
    r'^Freeing unused kernel image \(initmem\) memory: [1-9]\d*K$',
    r'^Write protecting the kernel read-only data: [1-9]\d*k$',
    r'^Freeing unused kernel image \(text/rodata gap\) memory: [1-9]\d*K$',
    r'^Freeing unused kernel image \(rodata/data gap\) memory: [1-9]\d*K$',
]
E820_LINE = re.compile(r'^BIOS-e820: \[mem 0x[0-9a-f]{16}-0x[0-9a-f]{16}\] '
                       r'(usable|reserved|soft reserved|ACPI data|ACPI NVS|unusable|'
                       r'persistent \(type \d+\)|type \d+)$')


MAP_LINE = re.compile(r'^(BIOS-e820|user): \[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\] (.*)$')
ZONE_LINE = re.compile(r'^  (DMA|DMA32|Normal|Device) +(empty|\[mem 0x([0-9a-f]+)-0x([0-9a-f]+)\])$')
MEMORY_LINE = re.compile(r'^Memory: (\d+)K/(\d+)K available \(.*, (\d+)K reserved, (\d+)K cma-reserved\)$')
PAGE = 4096


def memory_map_checks(lines):
    """The zone and memory reports against the last memory map printed: its
    usable ranges less page 0 and the legacy ROM area, trimmed to pages."""
    maps, current = [], None
    for line in lines:
        m = MAP_LINE.match(line)
        if m:
            if current is None or current[0] != m.group(1):
                current = (m.group(1), [])
                maps.append(current)
            current[1].append((int(m.group(2), 16), int(m.group(3), 16) + 1, m.group(4)))
        else:
            current = None
    if not maps:
        return ['no memory map printed']
    ram = []
    for start, end, kind in maps[-1][1]:
        if kind != 'usable':
            continue
        for lo, hi in ((start, min(end, 0xa0000)), (max(start, 0x100000), end)):
            lo, hi = max(lo, PAGE), hi
            first, last = -(-lo // PAGE), hi // PAGE
            if first < last:
                ram.append((first, last))
    present = sum(b - a for a, b in ram)
    max_pfn = max(b for a, b in ram)
    problems = []

    zones = {m.group(1): m for m in map(ZONE_LINE.match, lines) if m}
    if set(zones) != {'DMA', 'DMA32', 'Normal', 'Device'}:
        problems.append('zone ranges: %s' % sorted(zones))
    limits = {'DMA': (1, 0x1000), 'DMA32': (0x1000, 0x100000), 'Normal': (0x100000, 1 << 52)}
    for zone, (lo, hi) in limits.items():
        m = zones.get(zone)
        if not m:
            continue
        want = None if max_pfn <= lo else (lo, min(hi, max_pfn))
        got = None if m.group(2) == 'empty' else (int(m.group(3), 16) // PAGE,
                                                  (int(m.group(4), 16) + 1) // PAGE)
        if want != got:
            problems.append('zone %s is %s, the map gives %s' % (zone, got, want))
    if 'Device' in zones and zones['Device'].group(2) != 'empty':
        problems.append('zone Device is not empty')

    mem = [m for m in map(MEMORY_LINE.match, lines) if m]
    if len(mem) != 1:
        problems.append('%d "Memory:" lines' % len(mem))
    else:
        avail, total, reserved = (int(mem[0].group(i)) for i in (1, 2, 3))
        if total != present * 4:
            problems.append('Memory: %dK present, the map gives %dK' % (total, present * 4))
        # Nothing is allocated between the hand-over and the report.
        if avail + reserved != total:
            problems.append('Memory: %dK available + %dK reserved != %dK' % (avail, reserved, total))
        if not 0 < reserved < total // 4 + 8192:
            problems.append('Memory: %dK reserved is implausible' % reserved)
    return problems


def boot(name, kernel=KERNEL, append=SERIAL, expect=(), ktap=False, timeout=120, memory=False,
         panic_expected=False, idle_after=None, monitor_commands=(), forbid=(), **kw):
    """Queues a boot of kernel with the command line append; the files it names
    must stay as they are until the pool has run. monitor_commands go to the
    QEMU monitor once the system idles; it must stay up after them."""
    monitor = None
    if monitor_commands:
        monitor = os.path.join(tempfile.mkdtemp(prefix='vemro-mon-'), 'monitor')
        kw['monitor'] = monitor
    cmd = qemu.qemu_command(kernel, append=append, **kw)
    expect = list(expect)
    # Without tests or benchmarks to run the system finishes starting and idles: no restart.
    if idle_after is None and not panic_expected and 'ktest=' not in append and 'kbench=' not in append:
        idle_after = END_OF_STARTUP
        expect = [END_OF_STARTUP if e in (RESTART, BOOT_LINES[-1]) else e for e in expect]

    log = log_path('boot-' + name)

    def job(out):
        start = time.monotonic()
        limit = time_limit(timeout)
        lines, ended = qemu.run(cmd, limit, idle_after=idle_after,
                                at_idle=(monitor, monitor_commands) if monitor else None)
        if monitor:
            shutil.rmtree(os.path.dirname(monitor), ignore_errors=True)
        with open(log, 'w') as f:
            f.write('$ %s\n%s\n(ended by %s after %.1fs)\n' % (' '.join(cmd), '\n'.join(lines), ended,
                                                             time.monotonic() - start))
        out.say(boot_verdict(out, name, lines, ended, limit, expect, ktap, memory, panic_expected,
                             time.monotonic() - start, log, idle_after, forbid))

    # Under TCG each virtual CPU is a host thread.
    pool.submit('boot ' + name, job, guess=boot_guess(kernel, append, kw), cpus=kw.get('smp', 1))


def boot_guess(kernel, append, kw):
    """Seconds a boot may take when no earlier run timed it: whole-suite runs
    and large machines take longest, the debug image about twice as long."""
    guess = 3.0
    if 'ktest=all' in append:
        guess = 12.0
    mem = kw.get('mem', 256)
    if isinstance(mem, int) and mem >= 4096:
        guess += 4.0
    if kw.get('icount'):
        guess *= 3
    if kernel.endswith('-ubsan'):
        guess *= 2
    return guess


def boot_verdict(out, name, lines, ended, limit, expect, ktap, memory, panic_expected, seconds, log,
                 idle_after=None, forbid=()):
    problems = []
    for pat in forbid:
        rx = re.compile(pat)
        problems += ['not to appear: ' + l for l in lines if rx.search(l)]
    if idle_after:
        # The system is to finish starting and wait, with nothing reported on the way.
        if ended != 'idle':
            problems.append('the system was to stay up idle, it ended by %s' % ended)
        problems += [l for l in lines if l.startswith(('BUG:', 'WARNING:'))]
    elif panic_expected:
        if ended != 'panic':
            problems.append('the boot was to end in a panic, it ended by %s' % ended)
    elif ended == 'panic':
        problems.append('kernel panic')
    elif ended == 'timeout':
        problems.append('no end within %ds' % limit)
    problems += qemu.expect_in_order(lines, expect)
    if memory and ended != 'timeout':
        problems += memory_map_checks(lines)
    protected = False
    nx = 'NX (Execute Disable) protection: active' in lines
    for line in lines:
        # Once the image is write-protected, with NX no page may be writable and executable.
        if line.startswith('Write protecting the kernel read-only data:'):
            protected = True
        if protected and nx and 'Checked W+X mappings: FAILED' in line:
            problems.append(line)
        if line.startswith('BIOS-e820:') and not E820_LINE.match(line):
            problems.append('malformed e820 line: ' + line)
        if line in ('usable', 'reserved', 'ACPI data', 'ACPI NVS'):
            problems.append('e820 type on a line of its own: ' + line)
        if line.startswith('UBSAN:'):
            problems.append(line)
        # Every model-specific register the kernel touches unguarded exists on every CPU model.
        if 'unchecked MSR access error' in line:
            problems.append(line)
        # The unwinder must find its tables on every boot.
        if '.orc_unwind table' in line:
            problems.append(line)
        # An address space freed with pages or page tables still counted.
        if line.startswith(('BUG: Bad rss-counter state', 'BUG: non-zero pgtables_bytes')):
            problems.append(line)
    if ktap:
        p, f, s, kp = qemu.parse_ktap(lines)
        out.passed += p
        out.failed += f
        out.failures.extend('%s: %s' % (name, x) for x in kp if x.startswith('not ok'))
        problems += [x for x in kp if not x.startswith('not ok')]
        name += ' (%d cases passed, %d failed, %d skipped)' % (p, f, s)
    if problems:
        out.say('\n'.join('    | ' + l for l in lines[-60:]))
    out.count('boot ' + name, not problems)
    detail = problems[:5] + ['log ' + os.path.relpath(log)] if problems else []
    return '%s boot %s: %s [%.1fs]' % ('FAIL' if problems else 'PASS', name, '; '.join(detail), seconds)


# Identification, FPU format, mitigations and the firmware's interrupt controllers, per CPU model.
FIRMWARE_APIC_LINES = [
    r'^ACPI: Local APIC address 0xfee00000$',
    r'^IOAPIC\[0\]: apic_id 0, version 32, address 0xfec00000, GSI 0-23$',
    r'^Using ACPI \(MADT\) for SMP configuration information$',
]
FXSAVE_LINE = r'^x86/fpu: x87 FPU will use FXSAVE$'
XSAVE_LINE = r"^x86/fpu: Enabled xstate features 0x[0-9a-f]+, context size is \d+ bytes, using 'standard' format\.$"
SPECTRE_V1_LINE = r'^Spectre V1 : Mitigation: usercopy/swapgs barriers and __user pointer sanitization$'


def cpu_model_boots():
    for machine, cpu, fpu, v2 in (('pc', 'qemu64', FXSAVE_LINE, 'Full AMD retpoline'),
                                  ('q35', 'max', XSAVE_LINE, 'Full AMD retpoline'),
                                  ('q35', 'qemu64', FXSAVE_LINE, 'Full AMD retpoline'),
                                  ('pc', 'max', XSAVE_LINE, 'Full AMD retpoline'),
                                  ('q35', 'Skylake-Client', XSAVE_LINE, 'Full generic retpoline')):
        boot('processor and interrupt controllers, %s -cpu %s' % (machine, cpu), machine=machine, cpu=cpu,
             append=SERIAL + ' loglevel=8',
             expect=[fpu] + FIRMWARE_APIC_LINES + [SPECTRE_V1_LINE, r'^Spectre V2 : Mitigation: %s$' % v2])


def boots():
    if not os.path.exists(KERNEL):
        record('kernimage', False, 'not built')
        return
    boot('q35 -cpu max', expect=BOOT_LINES[:-1] + STARTUP_LINES + BOOT_LINES[-1:])
    boot('the 8250 console on ttyS0', append=SERIAL + ' ktest=serial8250,termios,serial_core,tty_buffer,tty_ldisc',
         expect=CONSOLE_LINES, ktap=True)
    cpu_model_boots()
    boot('an NMI from the monitor while the system idles', machine='pc', cpu='qemu64', monitor_commands=['nmi'],
         expect=[END_OF_STARTUP, r'^Uhhuh\. NMI received for unknown reason [0-9a-f]{2} on CPU 0\.$',
                 r'^Dazed and confused, but trying to continue$'])
    initrd = os.path.join(BUILD, 'test-initrd.bin')
    with open(initrd, 'wb') as f:
        f.write(os.urandom(512 * 1024))
    words = ' '.join('mod.word%04d=%s' % (i, 'x' * 10) for i in range(80))
    boot('pc -cpu qemu64 with initrd and a long command line', machine='pc', cpu='qemu64',
         initrd=initrd, append=SERIAL + ' ktest=boot_args ' + words + ' long_cmdline_test',
         expect=BOOT_LINES, ktap=True)
    relocated = os.path.join(BUILD, 'kernimage-plus2m')
    subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'relocate-image.py'), KERNEL,
                    relocated, '0x200000'], check=True)
    boot('loaded 2 MiB above the link address', kernel=relocated, append=SERIAL + ' ktest=early_paging',
         expect=BOOT_LINES, ktap=True)
    boot('in-kernel suites, q35 -cpu max', append=SERIAL + ' ktest=all', expect=PROTECTION_LINES,
         ktap=True)
    boot('in-kernel suites, pc -cpu qemu64', machine='pc', cpu='qemu64',
         append=SERIAL + ' ktest=all', expect=PROTECTION_LINES, ktap=True)
    debug = os.path.join(BUILD, 'kernimage-ubsan')
    boot('in-kernel suites, debug image with undefined-behaviour checks', kernel=debug,
         append=SERIAL + ' ktest=all', expect=PROTECTION_LINES, ktap=True)
    boot('without PAT and NX', append=SERIAL + ' nopat noexec=off ktest=pat,pageattr,rodata',
         expect=[r'^x86/PAT: PAT support disabled\.$',
                 r'^NX \(Execute Disable\) protection: disabled by kernel command line option$',
                 r'^x86/PAT: Configuration \[0-7\]: WB  WT  UC- UC  WB  WT  UC- UC\s*$',
                 r'^x86/mm: Checked W\+X mappings: FAILED, [1-9]\d* W\+X pages found\.$'],
         ktap=True)
    boot('early ioremap traces, no write protection', machine='pc', cpu='qemu64',
         append=SERIAL + ' early_ioremap_debug rodata=off ktest=early_ioremap,rodata',
         expect=[r'^__early_ioremap\([0-9a-f]{8}, 00004000\) \[0\] => 00000010 \+ ffffffffff200000$',
                 r'^early_iounmap\(.*, 00003000\) \[0\]$',
                 r'^Freeing unused kernel image \(initmem\) memory: [1-9]\d*K$',
                 r'^Kernel memory protection disabled\.$'], ktap=True)
    boot('slab reports', append=SERIAL + ' ktest=slab_cache', expect=SLAB_REPORT_LINES, ktap=True)
    boot('a double free stops the system', append=SERIAL + ' ktest=slab_double_free',
         expect=DOUBLE_FREE_LINES, panic_expected=True)
    boot('a capability number out of range stops the system', append=SERIAL + ' ktest=capability_bad_number',
         expect=BAD_CAPABILITY_LINES, panic_expected=True)
    # The object allocator with little memory (DMA and DMA32 only) and with a Normal zone.
    for machine, cpu, mem in (('pc', 'qemu64', 64), ('q35', 'max', 6144)):
        boot('slab suites, %s -cpu %s -m %dM' % (machine, cpu, mem), machine=machine, cpu=cpu, mem=mem,
             append=SERIAL + ' ktest=slab_layout,kmalloc,slab_cache,mempool', ktap=True)
    # The 8259 alone delivers interrupts; the core's reports of a bad flag mix, an unbalanced
    # enable, an empty vector and a stuck line.
    boot('interrupts through the 8259, pc -cpu qemu64 nolapic', machine='pc', cpu='qemu64',
         append=SERIAL + ' nolapic ktest=irq,softirq', expect=IRQ_LINES, ktap=True)
    boot('huge-page ioremap switched off', append=SERIAL + ' nohugeiomap ktest=vmalloc_map', ktap=True)
    # The first per-CPU chunk mapped page by page into vmalloc space, then chunks of the vm back-end.
    boot('per-CPU first chunk of pages', append=SERIAL + ' percpu_alloc=page '
         'ktest=percpu_alloc,percpu_ref,percpu_counter,vmalloc',
         expect=[r'^percpu: \d+ 4K pages/cpu s\d+ r8192 d\d+$'], ktap=True)
    boot('SMT forced off, an unknown mitigations value', append=SERIAL + ' nosmt=force mitigations=on '
         'ktest=cpuhp', expect=[r'^SMT: Force disabled$',
                                r'^Unsupported mitigations=on, system may still be vulnerable$'], ktap=True)
    # A CPU that keeps a grace period waiting past a 3 s timeout reports itself from its own tick.
    boot('an RCU stall report', append=SERIAL + ' rcupdate.rcu_cpu_stall_timeout=3 ktest=rcu_stall',
         expect=[r'^\tRCU CPU stall warnings timeout set to 3 \(rcu_cpu_stall_timeout\)\.$',
                 r'^rcu: INFO: rcu_sched self-detected stall on CPU$',
                 r'^rcu: \t0-\.\.\..*\(\d+ ticks this GP\)',
                 r'^rcu: \t\(t=\d+ jiffies g=-?\d+ q=\d+\)$'], ktap=True)
    boot('words for init', append=SERIAL + ' ktest=boot_args boot_args_test LANG=C foo LANG=en '
         'HOME=/root mod.x=1 quietly rootwait=1 -- -s x=1', ktap=True)
    memory_boots()
    random_boots()
    report_boots()
    trap_boots()
    hostile_boots()
    user_memory_boots()
    initramfs_boots()


def newc(entries):
    """A newc archive of (name, mode, body) entries and its trailer."""
    out = bytearray()
    for ino, (name, mode, body) in enumerate(entries + [('TRAILER!!!', 0, b'')], 721):
        nm = name.encode() + b'\0'
        nlink = 2 if mode & 0o170000 == 0o040000 else 1
        fields = (ino, mode, 0, 0, nlink, 1700000000, len(body), 0, 0, 0, 0, len(nm), 0)
        out += b'070701' + b''.join(b'%08x' % f for f in fields) + nm
        out += b'\0' * (-len(out) % 4) + body
        out += b'\0' * (-len(out) % 4)
    return bytes(out)


def exit_program(code):
    """A static x86-64 ELF program at 0x400000 whose only act is exit_group(code)."""
    base, entry = 0x400000, 64 + 56
    insns = bytes([0xb8, 0xe7, 0, 0, 0, 0xbf, code, 0, 0, 0, 0x0f, 0x05])
    header = b'\x7fELF\x02\x01\x01' + bytes(9) + struct.pack(
        '<HHIQQQIHHHHHH', 2, 62, 1, base + entry, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    size = entry + len(insns)
    load = struct.pack('<IIQQQQQQ', 1, 5, 0, base, base, size, size, 0x1000)
    return header + load + insns


# Archive compressions and the tool that makes each, as the boot loader would hand them over.
INITRAMFS_COMPRESSIONS = (
    ('gzip', ['gzip', '-9', '-c']),
    ('bzip2', ['bzip2', '-9', '-c']),
    ('lzma', ['lzma', '-c']),
    ('xz', ['xz', '--check=crc32', '-c']),
    ('lzo', ['lzop', '-9', '-c']),
    ('lz4', ['lz4', '-l', '-9', '-c']),
)
UNPACKING = r'^Trying to unpack rootfs image as initramfs\.\.\.$'
UNPACK_FAILED = r'^Initramfs unpacking failed: '


def initramfs_boots():
    """Boot loader images of each compression unpack without an error; bad ones
    name their fault and the boot goes on."""
    body = bytes((i * 7 + i // 4096) & 0xff for i in range(3 * 4096 + 123))
    archive = newc([('etc', 0o040755, b''), ('etc/data', 0o100644, body),
                    ('init', 0o100755, b'#!/bin/sh\necho hello\n'), ('bin', 0o040755, b''),
                    ('bin/sh', 0o120777, b'/init')])
    images = [('uncompressed', archive)]
    for name, cmd in INITRAMFS_COMPRESSIONS:
        if shutil.which(cmd[0]) is None:
            record('initramfs image compressed with %s' % name, False, '%s not installed' % cmd[0])
            continue
        images.append((name, subprocess.run(cmd, input=archive, capture_output=True, check=True).stdout))
    # Two archives, the second compressed, with zero padding between them.
    if len(images) > 1:
        images.append(('plain then gzip', archive + b'\0' * 512 + images[1][1]))
    for name, data in images:
        path = os.path.join(BUILD, 'test-initramfs-%s.bin' % name.replace(' ', '-'))
        with open(path, 'wb') as f:
            f.write(data)
        boot('initramfs image, %s' % name, initrd=path, expect=[UNPACKING, END_OF_STARTUP],
             forbid=[UNPACK_FAILED])
    # Process 1 runs the archive's /init in user mode; its exit_group(0) stops the system.
    path = os.path.join(BUILD, 'test-initramfs-init-program.bin')
    with open(path, 'wb') as f:
        f.write(newc([('init', 0o100755, exit_program(0))]))
    boot('initramfs /init program', initrd=path, panic_expected=True,
         expect=[r'^Run /init as init process$',
                 r'^Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000000$'])
    # Bad images: the first fault is named, and start-up goes on to its end.
    # Cut off a thousand bytes into the body of etc/data.
    cut = archive[:archive.index(body[:64]) + 1000]
    unterminated = bytearray(newc([('name', 0o100644, b'x')]))
    unterminated[110 + 4] = ord('x')
    bad = (('no cpio magic', b'0' + os.urandom(4095), 'no cpio magic'),
           ('truncated', cut, 'truncated archive'),
           ('a name without its NUL', bytes(unterminated), 'name without its terminating NUL'))
    for name, data, message in bad:
        path = os.path.join(BUILD, 'test-initramfs-bad-%s.bin' % name.replace(' ', '-'))
        with open(path, 'wb') as f:
            f.write(data)
        boot('initramfs image, %s' % name, initrd=path,
             expect=[UNPACKING, r'^Initramfs unpacking failed: %s$' % re.escape(message), END_OF_STARTUP])


def random_boots():
    """The generator's start-up: trusting the processor's generator where there is one, else
    (or when told not to trust it) seeded by a waiter from timer jitter."""
    boot('random: the processor generator trusted, q35 -cpu max', append=SERIAL + ' ktest=random_seed',
         expect=[r"^random: crng done \(trusting CPU's manufacturer\)$"], ktap=True)
    boot('random: seeded by the first waiter, pc -cpu qemu64', machine='pc', cpu='qemu64',
         append=SERIAL + ' ktest=random_seed', expect=[r'^random: crng init done$'], ktap=True)
    boot('random: random.trust_cpu=off, q35 -cpu max', append=SERIAL + ' random.trust_cpu=off ktest=random_seed',
         expect=[r'^random: crng init done$'], ktap=True)


# A code address printed as its symbol: name+offset/size.
SYM = r'\S.*\+0x[0-9a-f]+/0x[0-9a-f]+'
# The parts of a report with its registers, code bytes and trace.
REGS_LINES = [
    r'^RIP: 0010:' + SYM + '$',
    r'^Code: ([0-9a-f]{2} ){42}<[0-9a-f]{2}> [0-9a-f]{2}( [0-9a-f]{2}){20}$',
    r'^RSP: 0000:[0-9a-f]{16} EFLAGS: [0-9a-f]{8}( ORIG_RAX: [0-9a-f]{16})?$',
    r'^RAX: [0-9a-f]{16} RBX: [0-9a-f]{16} RCX: [0-9a-f]{16}$',
    r'^R13: [0-9a-f]{16} R14: [0-9a-f]{16} R15: [0-9a-f]{16}$',
    r'^CR2: [0-9a-f]{16} CR3: [0-9a-f]{16} CR4: [0-9a-f]{16}$',
    r'^Call Trace:$',
    r'^ ' + SYM + '$',
]
# The reports suite's two warnings, in the order its cases run.
WARNING_LINES = [
    r'^------------\[ cut here \]------------$',
    r'^WARNING: CPU: 0 PID: 1 at tests/kernel/reports_test\.cpp:\d+ ' + SYM + '$',
    r'^CPU: 0 PID: 1 Comm: swapper/0 Not tainted \S+ #1$',
] + REGS_LINES + [
    r'^---\[ end trace [0-9a-f]{16} \]---$',
    r'^------------\[ cut here \]------------$',
    r'^reports test warning 3$',
    r'^WARNING: CPU: 0 PID: 1 at tests/kernel/reports_test\.cpp:\d+ ' + SYM + '$',
    r'^CPU: 0 PID: 1 Comm: swapper/0 Tainted:         W         \S+ #1$',
] + REGS_LINES[:-1] + [
    # The unwinder's frames, by name, up to the start of process 1.
    r'^ ktest_reports_warnings_report_and_continue\+0x[0-9a-f]+/0x[0-9a-f]+$',
    r'^ kernel_init\+0x[0-9a-f]+/0x[0-9a-f]+$',
    r'^ ret_from_fork\+0x[0-9a-f]+/0x[0-9a-f]+$',
    r'^---\[ end trace [0-9a-f]{16} \]---$']
OOPS_LINES = [
    r'^reports test oops: 2345 \[#1\] SMP NOPTI$',
    r'^CPU: 0 PID: 1 Comm: swapper/0 (Not tainted|Tainted: [ A-Z]+) \S+ #1$',
    r'^RIP: 0010:' + SYM + '$',
    r'^Code: ([0-9a-f]{2} ){42}<[0-9a-f]{2}> ',
    r'^RSP: 0018:[0-9a-f]{16} EFLAGS: [0-9a-f]{8}$',
    r'^Call Trace:$',
    r'^---\[ end trace [0-9a-f]{16} \]---$',
    r'^RIP: 0010:' + SYM + '$',
    r'^reports test oops: 0006 \[#2\] SMP NOPTI$',
    r'^CPU: 0 PID: 1 Comm: swapper/0 Tainted: [ A-Z]*D[ A-Z]* \S+ #1$',
    r'^RIP: 0033:0x7ffffffffff0$',
    r'^Code: Bad RIP value\.$',
    r'^FS:  0000000000000000 GS:  0000000000000000$',
    r'^---\[ end trace [0-9a-f]{16} \]---$',
    # The summary again shows the first oops's registers.
    r'^RIP: 0010:' + SYM + '$',
    r'^CR2: [0-9a-f]{16} CR3: [0-9a-f]{16} CR4: [0-9a-f]{16}$',
]
BUG_LINES = [
    r'^------------\[ cut here \]------------$',
    r'^kernel BUG at tests/kernel/reports_test\.cpp:\d+!$',
    r'^invalid opcode: 0000 \[#1\] SMP NOPTI$',
    r'^RIP: 0010:' + SYM + '$',
    r'^Code: ([0-9a-f]{2} ){42}<0f> 0b ',
    r'^Call Trace:$',
    r'^ ' + SYM + '$',
    r'^---\[ end trace [0-9a-f]{16} \]---$',
    r'^Kernel panic - not syncing: Fatal exception$',
]


def report_boots():
    """Warnings, oopses and panics with their reports, and the panic options."""
    boot('reports: warnings continue', append=SERIAL + ' ktest=reports', expect=WARNING_LINES, ktap=True)
    boot('sleeping with a count held is reported', append=SERIAL + ' ktest=sched_atomic', ktap=True,
         expect=[r'^BUG: scheduling while atomic: atomic/\d+/0x00000200$',
                 r'^CPU: 0 PID: \d+ Comm: atomic Not tainted \S+ #1$', r'^Call Trace:$'])
    # Interrupt context refused once; chains over the limit reported once for each value of it.
    boot('rt mutexes: trylock in interrupt context, lock chains over the limit', append=SERIAL + ' ktest=rtmutex',
         expect=[r'^WARNING: CPU: 0 PID: 1 at kernel/locking/rtmutex\.cpp:\d+ rt_mutex_trylock\+',
                 r'^Maximum lock depth 2 reached task: \S+ \(1\)$',
                 r'^Maximum lock depth 3 reached task: \S+ \(1\)$'], ktap=True)
    boot('rt mutexes: a self-deadlock parks the task', append=SERIAL + ' ktest=rtmutex_deadlock',
         expect=[r'^rtmutex deadlock detected$', r'^WARNING: CPU: 0 PID: \d+ at kernel/locking/rtmutex\.cpp:\d+ ',
                 r'^ \(anonymous namespace\)::lock_twice\+'], ktap=True)
    boot('reports: oopses caught through the die chain, -cpu qemu64', machine='pc', cpu='qemu64',
         append=SERIAL + ' ktest=reports_oops', expect=OOPS_LINES, ktap=True)
    boot('reports: a failed assertion stops the system', append=SERIAL + ' ktest=reports_bug',
         expect=BUG_LINES, panic_expected=True)
    # The message ends in a newline: both lines carry it once, without it; panic=0 stays stopped.
    boot('reports: panic=0 stops for good', append=SERIAL + ' ktest=reports_panic',
         expect=[r'^Kernel panic - not syncing: reports test panic$',
                 r'^---\[ end Kernel panic - not syncing: reports test panic \]---$'],
         panic_expected=True, timeout=60)
    boot('reports: panic=1 restarts', append=SERIAL + ' panic=1 ktest=reports_panic',
         expect=[r'^Kernel panic - not syncing: reports test panic$', r'^Rebooting in 1 seconds\.\.$'],
         panic_expected=True, timeout=60)


STACK_OVERFLOW_LINES = [
    # Hashed pointers, or the placeholder while the hash key is unseeded (no RDRAND).
    r'^BUG: stack guard page was hit at %s \(stack is %s\.\.%s\)$' % ((r'([0-9a-f]+|\(____ptrval____\))',) * 3),
    r'^kernel stack overflow \(double-fault\): 0000 \[#1\]',
    r'^Kernel panic - not syncing: Fatal exception']
OOPS_FAULT_LINES = [
    r'^BUG: kernel NULL pointer dereference, address: 0000000000000008$', r'^Oops: 0000 \[#1\]',
    r'^BUG: kernel NULL pointer dereference, address: 0000000000000010$', r'^Oops: 0000 \[#2\]',
    r'^Kernel panic - not syncing: Fatal exception']
UNKNOWN_NMI_LINES = [r'^Uhhuh\. NMI received for unknown reason [0-9a-f]{2} on CPU 0\.$',
                     r'^Dazed and confused, but trying to continue$']


def trap_boots():
    """Exception entry on both CPU models, and the exceptions that end the boot in a panic."""
    for machine, cpu in (('q35', 'max'), ('pc', 'qemu64')):
        boot('exception entry, %s -cpu %s' % (machine, cpu), machine=machine, cpu=cpu,
             append=SERIAL + ' ktest=traps,extable', expect=UNKNOWN_NMI_LINES, ktap=True)
        boot('stack overflow, %s -cpu %s' % (machine, cpu), machine=machine, cpu=cpu,
             append=SERIAL + ' panic=-1 ktest=stack_overflow', expect=STACK_OVERFLOW_LINES,
             panic_expected=True)
    boot('a kernel thread overflows its stack', append=SERIAL + ' panic=-1 ktest=task_stack_overflow',
         expect=STACK_OVERFLOW_LINES, panic_expected=True)
    boot('a fault inside the oops report', append=SERIAL + ' panic=-1 ktest=oops_fault',
         expect=OOPS_FAULT_LINES, panic_expected=True)


NULL_POINTER_LINES = [
    r'^BUG: kernel NULL pointer dereference, address: 0000000000000000$',
    r'^#PF: supervisor read access in kernel mode$',
    r'^#PF: error_code\(0x0000\) - not-present page$',
    r'^Oops: 0000 \[#1\]',
    r'^Kernel panic - not syncing: Fatal exception']
USER_MEMORY_LINES = [
    r'^LSM: Security Framework initializing$',
    # The user-mode store to address 0x10 of the fault case.
    r'^\S+\[\d+\]: segfault at 10 ip [0-9a-f]{16} sp [0-9a-f]{16} error 6$']


# In the order the cases of the vsyscall suite run, booted with vsyscall=emulate.
VSYSCALL_LINES = [
    r'^.*\[\d+\] misaligned vsyscall \(exploit attempt or buggy program\) -- look up the vsyscall kernel '
    r'parameter if you need a workaround ip:ffffffffff600100 cs:33 sp:[0-9a-f]+ ax:[0-9a-f]+ si:[0-9a-f]+ di:[0-9a-f]+$',
    r'^.*\[\d+\] vsyscall with bad stack \(exploit attempt\?\) ip:ffffffffff600400 cs:33 sp:10 ',
    r'^.*\[\d+\] vsyscall fault \(exploit attempt\?\) ip:ffffffffff600400 cs:33 ']


def user_memory_boots():
    """Address spaces and user mode, and the report of a kernel NULL-pointer read."""
    boot('user address spaces and user mode', append=SERIAL + ' ktest=user_mm', expect=USER_MEMORY_LINES,
         ktap=True)
    boot('x32 system calls switched on', append=SERIAL + ' syscall.x32=1 ktest=x32_syscall',
         expect=[r'^Enabled x32 syscalls$'], ktap=True)
    boot('vsyscall emulation', append=SERIAL + ' vsyscall=emulate ktest=vsyscall', expect=VSYSCALL_LINES,
         ktap=True)
    boot('a kernel NULL-pointer read', append=SERIAL + ' panic=-1 ktest=null_pointer',
         expect=NULL_POINTER_LINES, panic_expected=True)


# In the order the cases of the slab_cache suite run (the last in the source first).
SLAB_REPORT_LINES = [
    r'^SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=\d+, Nodes=1$',
    r'^BUG slab_test_busy \((Not t|T)ainted\): Objects remaining in slab_test_busy on '
    r'__kmem_cache_shutdown\(\)$',
    r'^INFO: Object 0x[0-9a-f]+ @offset=\d+$',
    r'^kmem_cache_destroy slab_test_busy: Slab cache still has objects$',
    r'^SLUB: Unable to allocate memory on node -1, gfp=0xcc0\(GFP_KERNEL\)$',
    r'^  cache: slab_test_oom, object size: 512, buffer size: 512, default order: 0, min order: 0$',
    r'^  node 0: slabs: 1, objs: 8, free: 0$',
    r'^cache_from_obj: Wrong slab cache\. slab_test_other but object is from slab_test_owner$',
    r'^virt_to_cache: Object is not a Slab page!$',
    r'^kmem_cache_create\(slab_test_bad_flags\) failed with error -22$',
]
DOUBLE_FREE_LINES = [r'^kernel BUG at \S*mm/slab\.h:\d+!$', r'^Kernel panic - not syncing: Fatal exception']

BAD_CAPABILITY_LINES = [r'^capability: capable\(\) called with invalid cap=38$',
                        r'^kernel BUG at kernel/capability\.cpp:\d+!$',
                        r'^Kernel panic - not syncing: Fatal exception']

MEMORY_LINES = [r'^Zone ranges:', r'^Memory: \d+K/\d+K available']


def memory_boots():
    """Machines of several sizes, with and without 1 GiB pages, and memory options."""
    for machine, cpu, mem, extra in (
            ('pc', 'qemu64', 64, ''), ('q35', 'max', 64, ''),
            ('pc', 'qemu64', 1024, ''), ('q35', 'max', 1024, ''),
            ('pc', 'qemu64', 6144, ''), ('q35', 'max', 6144, ''),
            ('q35', 'max', 1024, ' mem=300M'),
            ('pc', 'qemu64', 6144, ' mem=5G'),
            ('q35', 'qemu64', 1024, ' memmap=64M$0x10000000 memmap=1M$0x2000000'),
            ('pc', 'max', 512, ' memmap=exactmap memmap=0x9f000@0 memmap=400M@1M numa=off')):
        gb = ['^Using GB pages for direct mapping'] if cpu == 'max' else []
        gb += ['^NUMA turned off' if 'numa=off' in extra else '^No NUMA configuration found',
               r'^Faking a node at \[mem 0x0000000000000000-']
        boot('%s -cpu %s -m %dM%s' % (machine, cpu, mem, extra), machine=machine, cpu=cpu, mem=mem,
             append=SERIAL + extra + ' ktest=direct_map,boot_memory,pageattr', expect=gb + MEMORY_LINES,
             ktap=True, memory=True)




def image_end():
    """Physical end of the image and its brk area (from the symbol table), in bytes."""
    out = subprocess.run(['nm', KERNEL], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == '__brk_limit':
            return int(parts[0], 16) - 0xffffffff80000000
    sys.exit('run-tests: no __brk_limit in %s' % KERNEL)


def hostile_boots():
    """Bad input from outside the kernel: each ends with a clear message and a clean
    stop, or a sound default and a normal boot."""
    words = ' '.join(['x' * 99] * 30)
    boot('a command line of 3000 characters is cut', append=SERIAL + ' ' + words,
         expect=[r'^Command line: ', r'^Command line longer than 2047 characters: the rest is ignored$',
                 r'^Kernel command line: ', RESTART])
    # Too little RAM for the image's brk area: a stop before the early options, on their console.
    # RAM that ends 256 KiB before the image does: its file part is loaded, its brk area is not.
    end = image_end()
    boot('RAM that does not hold the image', mem='%dK' % ((end >> 10) - 256), panic_expected=True,
         expect=[r'^Kernel panic - not syncing: The kernel image \[mem 0x01000000-0x[0-9a-f]{8}\] is not '
                 r'all in RAM: too little memory$', STOP_END])
    # The smallest machine the image boots on (README): 2 MiB past the image's end, whole MiB,
    # suites skipping what they cannot have.
    boot('the smallest RAM, every suite', mem=(end + (3 << 20) - 1) >> 20, machine='pc', cpu='qemu64',
         append=SERIAL + ' ktest=all', expect=MEMORY_LINES, ktap=True, timeout=240)
    boot('boot_delay=-1 is ignored', append=SERIAL + ' boot_delay=-1', timeout=60,
         expect=[r'^printk: boot_delay=-1 is outside 0 to 10000 milliseconds, ignored$', RESTART])
    for limit in ('2M', '3M'):
        boot('mem=%s: no node large enough' % limit, append=SERIAL + ' mem=' + limit,
             panic_expected=True, expect=[r'^Kernel panic - not syncing: No memory node of 4MB or more: '
                                          r'too little memory \(RAM ends at 0x[0-9a-f]+\)$', STOP_END])
    boot('memmap= items that would remove all RAM or lie past the address space',
         append=SERIAL + ' memmap=0 memmap=16E memmap=1Mx0 memmap=4K@0x400000000000',
         expect=[r'^memmap=0: a limit of 0x0 leaves no RAM, ignored$',
                 r'^memmap=16E: a limit of 0x0 leaves no RAM, ignored$',
                 r"^memmap=1Mx0: unexpected 'x0', ignored$",
                 r'^memmap=4K@0x400000000000: \[mem 0x0000400000000000-0x0000400000000fff\] lies beyond '
                 r'the \d+-bit physical address space, ignored$'] + MEMORY_LINES + [RESTART],
         memory=True)
    boot('memmap=1G@4G on 256 MiB: RAM that is not there', append=SERIAL + ' memmap=1G@4G',
         panic_expected=True, expect=[r'^Kernel panic - not syncing: No memory answers at 0x100000000 in the '
                                      r'RAM \[mem 0x0000000100000000-0x000000013fffffff\] of the command line$',
                                      STOP_END])
    boot('memmap=exactmap with one range', append=SERIAL + ' memmap=exactmap memmap=640K@0',
         panic_expected=True, expect=[r'^Invalid user supplied memory map$',
                                      r'^Kernel panic - not syncing: Invalid user supplied memory map$'])
    boot('slab orders out of range are clamped', append=SERIAL + ' slub_min_order=32 slub_max_order=-1',
         expect=[r'^slub_min_order=32 is outside 0 to 10, using 10$',
                 r'^slub_max_order=-1 is outside 0 to 10, using 0$',
                 r'^SLUB: HWalign=\d+, Order=10-0, ', RESTART])
    boot('slub_min_order=3: suites under other slab options', append=SERIAL + ' slub_min_order=3 '
         'ktest=slab_layout,kmalloc,slab_cache,mempool', expect=[r'^SLUB: HWalign=\d+, Order=3-3, '], ktap=True)
    # Ports where no UART answers cost no time-outs; the next "earlyprintk" still works.
    boot('early consoles without a UART', timeout=30,
         append='earlyprintk=serial,0x0 earlyprintk=serial,0x2f8 earlyprintk=pciserial,force,00:1f.2 ' + SERIAL,
         expect=[r'^earlyprintk: no serial port answers at 0x0, not used$',
                 r'^earlyprintk: no serial port answers at 0x2f8, not used$',
                 r'^earlyprintk: no serial port answers at PCI 00:1f\.2, not used$', RESTART])
    # The RAM disk goes at the top of RAM: one that reaches 1 MiB below the image's end overlaps it.
    ramdisk = os.path.join(BUILD, 'test-initrd-overlap.bin')
    with open(ramdisk, 'wb') as f:
        f.write(os.urandom((40 << 20) - end + (1 << 20)))
    boot('-m 40M with a RAM disk over the image', mem=40, initrd=ramdisk,
         expect=[r'^initrd \[mem 0x[0-9a-f]{8}-0x[0-9a-f]{8}\] overlaps the kernel image '
                 r'\[mem 0x01000000-0x[0-9a-f]{8}\] - disabling it\.$', RESTART])
    boot('-m 64G, every suite', mem=65536, lazy_ram=True, append=SERIAL + ' ktest=all',
         expect=MEMORY_LINES, ktap=True, timeout=200)


def main():
    only = sys.argv[1:]
    layers = [('host', host_tests), ('fuzz', fuzz_targets), ('tsa', thread_safety), ('boot', boots)]
    unknown = [x for x in only if x not in dict(layers)]
    if unknown:
        sys.exit('run-tests: no layer %s (the layers: %s)' % (', '.join(unknown),
                                                            ', '.join(n for n, _ in layers)))
    os.makedirs(LOGS, exist_ok=True)
    start = time.monotonic()
    for name, fn in layers:
        if not only or name in only:
            fn()
    print('running %d jobs on %d CPUs; logs in %s' % (len(pool.jobs), CPUS, os.path.relpath(LOGS)),
          flush=True)
    try:
        pool.run()
    except KeyboardInterrupt:
        # The jobs' processes have sessions of their own: stop them here.
        for proc in list(qemu.running):
            os.killpg(proc.pid, signal.SIGKILL)
        print('interrupted: %d passed, %d failed so far' % (totals['passed'], totals['failed']))
        os._exit(130)
    print('test run: %.0fs' % (time.monotonic() - start))
    if failures:
        print('failed: ' + ', '.join(failures[:30]))
    print('%d passed, %d failed' % (totals['passed'], totals['failed']))
    sys.exit(1 if totals['failed'] else 0)


if __name__ == '__main__':
    main()
