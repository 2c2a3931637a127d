#!/usr/bin/env python3
"""Sort the image's exception table by instruction address, in place.

Entries are three 32-bit offsets relative to their own fields, so an entry
that moves gets its offsets recomputed. The flag main_extable_sort_needed
is cleared so start-up does not sort again."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf import Elf  # noqa: E402


def main(path):
    elf = Elf(path)
    sec = elf.section('__ex_table')
    if sec is not None and sec.size:
        if sec.size % 12:
            sys.exit('%s: __ex_table size %d is not a multiple of 12' % (path, sec.size))
        entries = []
        for i in range(sec.size // 12):
            base = sec.addr + 12 * i
            insn, fixup, handler = struct.unpack_from('<iii', elf.data, sec.offset + 12 * i)
            entries.append((base + insn, base + 4 + fixup, base + 8 + handler))
        entries.sort(key=lambda e: e[0])
        for i, (insn, fixup, handler) in enumerate(entries):
            base = sec.addr + 12 * i
            struct.pack_into('<iii', elf.data, sec.offset + 12 * i,
                             insn - base, fixup - (base + 4), handler - (base + 8))
    syms = elf.symbols()
    if 'main_extable_sort_needed' not in syms:
        sys.exit('%s: no main_extable_sort_needed symbol' % path)
    off = elf.vaddr_to_offset(syms['main_extable_sort_needed'][0])
    struct.pack_into('<i', elf.data, off, 0)
    elf.write()


if __name__ == '__main__':
    main(sys.argv[1])
