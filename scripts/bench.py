#!/usr/bin/env python3
"""Runs the in-kernel benchmarks and prints their figures as a table.

QEMU runs with -icount shift=0, so the guest's time-stamp counter counts
executed instructions: the figures are guest instructions per operation,
the same run after run."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'scripts'))
import qemu  # noqa: E402


def main():
    kernel = os.path.join(ROOT, 'build', 'kernimage')
    rows = []
    for machine, cpu in (('q35', 'qemu64'), ('q35', 'max')):
        cmd = qemu.qemu_command(kernel, machine=machine, cpu=cpu, smp=1, mem=512,
                                append='earlyprintk=serial,ttyS0,115200 console=ttyS0,115200 kbench=all', icount=True)
        lines, ended = qemu.run(cmd, 600)
        if ended != 'exit' or 'BENCH done' not in lines:
            print('\n'.join(lines[-30:]))
            sys.exit('bench: the benchmark boot did not finish (%s)' % ended)
        for line in lines:
            m = re.match(r'^BENCH (.*): ([\d.]+) ticks per operation \((\d+) operations\)$', line)
            if m:
                rows.append(('%s -cpu %s' % (machine, cpu), m.group(1), float(m.group(2)), int(m.group(3))))
    width = max(len(r[1]) for r in rows) if rows else 10
    print('%-18s %-*s %16s %12s' % ('machine', width, 'operation', 'instructions/op', 'operations'))
    for machine, what, per, ops in rows:
        print('%-18s %-*s %16.1f %12d' % (machine, width, what, per, ops))


if __name__ == '__main__':
    main()
