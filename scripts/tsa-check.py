#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over the kernel sources.

g++ builds the image and ignores the lock annotations; this pass is the
only thing that checks them. It parses every kernel C++ source with the
image's include paths and fails on any thread-safety diagnostic or error."""
import glob
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIRS = ['arch', 'init', 'kernel', 'lib', 'mm', 'fs', 'drivers', 'block', 'net', 'security',
        'crypto', 'ipc']


def clang_include():
    out = subprocess.run(['clang++', '-print-resource-dir'], check=True, capture_output=True,
                         text=True).stdout.strip()
    return os.path.join(out, 'include')


def main():
    flags = ['-std=gnu++20', '-fsyntax-only', '-ffreestanding', '-nostdinc', '-isystem', clang_include(),
             '-I' + os.path.join(ROOT, 'include'), '-I' + os.path.join(ROOT, 'arch/x86/include'),
             '-I' + os.path.join(ROOT, 'build/include'), '-I' + os.path.join(ROOT, 'tests/include'),
             '-D__KERNEL__', '-fno-exceptions', '-fno-rtti', '-mcmodel=kernel', '-mno-red-zone',
             '-mno-sse', '-mno-mmx', '-mno-sse2', '-msoft-float', '-Wno-everything', '-Wthread-safety',
             '-Werror=thread-safety']
    srcs = []
    for d in DIRS:
        srcs += glob.glob(os.path.join(ROOT, d, '**', '*.cpp'), recursive=True)
    srcs += glob.glob(os.path.join(ROOT, 'tests', 'kernel', '*.cpp'))

    def check(src):
        p = subprocess.run(['clang++'] + flags + [src], capture_output=True, text=True)
        return src, p.returncode, p.stderr

    bad = 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as ex:
        for src, rc, err in ex.map(check, sorted(srcs)):
            if rc:
                bad += 1
                sys.stdout.write('%s:\n%s\n' % (os.path.relpath(src, ROOT), err[-2000:]))
    print('thread-safety pass: %d sources, %d with problems' % (len(srcs), bad))
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    main()
