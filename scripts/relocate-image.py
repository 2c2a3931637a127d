#!/usr/bin/env python3
"""Writes a copy of the image that a PVH loader places OFFSET bytes above
its link address: every loadable segment's physical address and the
32-bit entry note move by the offset, the virtual addresses stay."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf import Elf  # noqa: E402


def main(src, dst, offset):
    elf = Elf(src)
    for ph in elf.phdrs():
        off, p_type = ph[0], ph[1]
        if p_type == 1:  # PT_LOAD: p_paddr sits at offset 24 of the header
            paddr = struct.unpack_from('<Q', elf.data, off + 24)[0]
            struct.pack_into('<Q', elf.data, off + 24, paddr + offset)
        if p_type == 4:  # PT_NOTE: move the PHYS32_ENTRY value
            p_offset, p_filesz = ph[3], ph[6]
            pos, end = p_offset, p_offset + p_filesz
            while pos + 12 <= end:
                namesz, descsz, ntype = struct.unpack_from('<III', elf.data, pos)
                desc = pos + 12 + ((namesz + 3) & ~3)
                name = bytes(elf.data[pos + 12:pos + 12 + namesz]).rstrip(b'\0')
                if name == b'Xen' and ntype == 18:
                    entry = struct.unpack_from('<Q', elf.data, desc)[0]
                    struct.pack_into('<Q', elf.data, desc, entry + offset)
                pos = desc + ((descsz + 3) & ~3)
    elf.write(dst)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2], int(sys.argv[3], 0))
