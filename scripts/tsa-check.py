#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over the kernel sources.

g++ builds the image and ignores the lock annotations; this pass is the
only thing that checks them. Every C++ source of the image is parsed with
its own include paths and definitions (from build/compile_commands.json);
the pass fails on any thread-safety diagnostic or error."""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DB = os.path.join(ROOT, 'build', 'compile_commands.json')

# g++ options clang does not take, or that do not matter for parsing.
DROP_PREFIXES = ('-W', '-O', '-g', '-mgeneral-regs-only', '-mpreferred-stack-boundary',
                 '-fno-tree-loop-distribute-patterns', '-mstack-protector-guard',
                 '-fstack-protector', '-fcf-protection', '-fno-stack-clash-protection', '-MD', '-MT',
                 '-MF')


def clang_include():
    out = subprocess.run(['clang++', '-print-resource-dir'], check=True, capture_output=True,
                         text=True).stdout.strip()
    return os.path.join(out, 'include')


def kernel_commands():
    with open(DB) as f:
        entries = json.load(f)
    for e in entries:
        args = shlex.split(e['command'])
        if not e['file'].endswith('.cpp') or 'CMakeFiles/kernimage_objs.dir/' not in e['command']:
            continue
        out, skip = [], False
        for i, a in enumerate(args[1:], 1):
            if skip:
                skip = False
                continue
            if a in ('-o', '-c', '-MT', '-MF'):
                skip = True
                continue
            if a == '-isystem' and '/gcc/' in args[i + 1]:
                skip = True  # the compiler's own headers: clang brings its own
                continue
            if a.startswith(DROP_PREFIXES):
                continue
            out.append(a)
        yield e['file'], out


def main():
    if not os.path.exists(DB):
        sys.exit('tsa-check: %s missing: configure the build first' % DB)
    extra = ['-fsyntax-only', '-mno-sse', '-mno-mmx', '-msoft-float', '-Wno-everything',
             '-Wthread-safety', '-Werror=thread-safety']
    resource = clang_include()
    jobs = []
    for src, args in kernel_commands():
        jobs.append((src, ['clang++'] + args + ['-isystem', resource] + extra + [src]))

    def check(job):
        src, cmd = job
        p = subprocess.run(cmd, capture_output=True, text=True)
        return src, p.returncode, p.stderr

    bad = 0
    # The test runner says how many compilers it may run beside its other jobs.
    workers = int(os.environ.get('VEMRO_TSA_JOBS', '0')) or len(os.sched_getaffinity(0))
    with ThreadPoolExecutor(max_workers=workers) as ex:
        for src, rc, err in ex.map(check, sorted(jobs)):
            if rc:
                bad += 1
                sys.stdout.write('%s:\n%s\n' % (os.path.relpath(src, ROOT), err[-2000:]))
    print('thread-safety pass: %d sources, %d with problems' % (len(jobs), bad))
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    main()
