#!/usr/bin/env python3
"""Checks the linked image: no global constructors, no SSE/MMX/x87 code,
and the PVH note where the loader looks for it."""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf import Elf  # noqa: E402

# Code that the disassembler would decode in the wrong mode (32-bit entry code).
# The FPU layer's save, restore and reset instructions.
SKIP_FUNCTIONS = {'pvh_start_xen', 'fxsave_to', 'fxrstor_from', 'xsave_to', 'xrstor_from', 'fpu_fninit',
                  'fpu_flush_x87_pointers'}
VECTOR_REG = re.compile(r'%(?:[xyz]mm\d+|mm\d|st(?:\(\d\))?)\b')
FORBIDDEN_MNEMONICS = {'ldmxcsr', 'stmxcsr', 'emms', 'femms'}


def fail(msg):
    sys.exit('check-image: ' + msg)


def check_init_array(elf):
    for s in elf.sections:
        if s.name in ('.init_array', '.ctors', '.preinit_array') and s.size:
            fail('%s is not empty: a global object has a dynamic initialiser' % s.name)


def check_notes(elf):
    notes = [p for p in elf.phdrs() if p[1] == 4]
    if len(notes) != 1:
        fail('expected one PT_NOTE segment, found %d' % len(notes))
    _, _, _, p_offset, _, _, p_filesz, _, p_align = notes[0]
    if p_align != 4:
        fail('PT_NOTE alignment is %d; the PVH loader needs 4' % p_align)
    off, end, found = p_offset, p_offset + p_filesz, False
    while off + 12 <= end:
        namesz, descsz, ntype = struct.unpack_from('<III', elf.data, off)
        name = bytes(elf.data[off + 12:off + 12 + namesz]).rstrip(b'\0')
        desc = off + 12 + ((namesz + 3) & ~3)
        if name == b'Xen' and ntype == 18:
            entry = struct.unpack_from('<Q', elf.data, desc)[0]
            sym = elf.symbols().get('pvh_start_xen')
            if not sym or entry != sym[0] - 0xffffffff80000000:
                fail('PHYS32_ENTRY note does not name pvh_start_xen')
            found = True
        off = desc + ((descsz + 3) & ~3)
    if not found:
        fail('no Xen PHYS32_ENTRY note')


def check_instructions(path, elf):
    syms = elf.symbols()
    skip = [(syms[n][0], syms[n][0] + syms[n][1]) for n in SKIP_FUNCTIONS if n in syms]
    out = subprocess.run(['objdump', '-d', '--no-show-raw-insn', '-M', 'att', path],
                         check=True, capture_output=True, text=True).stdout
    bad = []
    for line in out.splitlines():
        m = re.match(r'\s*([0-9a-f]+):\s+(\S+)\s*(.*)', line)
        if not m:
            continue
        addr = int(m.group(1), 16)
        if any(lo <= addr < hi for lo, hi in skip):
            continue
        mnem, ops = m.group(2), m.group(3)
        if mnem in ('(bad)',):
            continue
        if VECTOR_REG.search(ops) or mnem in FORBIDDEN_MNEMONICS or (
                mnem.startswith('f') and mnem not in ('fs', 'fwait')):
            bad.append(line.strip())
    if bad:
        fail('floating-point or vector instructions in the image:\n  ' + '\n  '.join(bad[:20]))


def main(path):
    elf = Elf(path)
    check_init_array(elf)
    check_notes(elf)
    check_instructions(path, elf)


if __name__ == '__main__':
    main(sys.argv[1])
