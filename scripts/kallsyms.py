#!/usr/bin/env python3
"""Builds the image's symbol name table as an assembly file.

    kallsyms.py IMAGE -o TABLE.S          the table of a linked image
    kallsyms.py --empty -o TABLE.S        the same symbols, no entries (first link)
    kallsyms.py --listing FILE --fixture -o TABLE.S
                                          a table from "address type name" lines,
                                          with a stand-in image for host tests
    kallsyms.py IMAGE --check TABLE.S     fails unless TABLE.S is IMAGE's table

The image is linked with an empty table, then with the table of that link,
then once more with the table of the second link: the table's size no
longer changes, so the last image holds its own table (--check proves it).

Each entry is its type letter and name, compressed with a dictionary of 256
tokens; symbols are sorted by address, and at one address a function or
object comes before a bare label so the name printed is the function's."""
import argparse
from collections import Counter
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf import Elf  # noqa: E402

KSYM_NAME_LEN = 128
PERCPU_SECTION = '.data..percpu'
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
SHT_NOBITS = 8
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION, STT_FILE = 0, 1, 2, 3, 4
SHN_UNDEF, SHN_ABS = 0, 0xfff1


class Sym:
    def __init__(self, addr, letter, name, rank, order, absolute=False):
        self.addr, self.letter, self.name = addr, letter, name
        self.rank, self.order, self.absolute = rank, order, absolute


def demangle(names):
    """Source-level names without parameter lists, so traces read as the code does."""
    mangled = [n for n in names if n.startswith('_Z')]
    if not mangled:
        return names
    out = subprocess.run(['c++filt', '-p'], input='\n'.join(mangled) + '\n', capture_output=True,
                         text=True, check=True).stdout.split('\n')
    table = dict(zip(mangled, out))
    return [table.get(n) or n for n in names]


def letter_of(sec, bind, stype):
    if sec.flags & SHF_EXECINSTR:
        c = 't'
    elif sec.flags & SHF_WRITE:
        c = 'b' if sec.type == SHT_NOBITS else 'd'
    else:
        c = 'r'
    if bind == STB_WEAK:
        return 'V' if stype == STT_OBJECT else 'W'
    return c if bind == STB_LOCAL else c.upper()


def image_symbols(path, base_name):
    elf = Elf(path)
    symtab = elf.section('.symtab')
    if symtab is None:
        sys.exit('kallsyms: %s has no symbol table' % path)
    strtab = elf.sections[symtab.link]
    raw = []
    for i in range(symtab.size // 24):
        name_off, info, _, shndx, value, _ = struct.unpack_from('<IBBHQQ', elf.data,
                                                                symtab.offset + i * 24)
        if not name_off:
            continue
        raw.append((elf._cstr(strtab.offset + name_off), info >> 4, info & 15, shndx, value, i))
    names = {r[0]: r[4] for r in raw}
    for need in (base_name, '_end'):
        if need not in names:
            sys.exit('kallsyms: %s has no %s' % (path, need))
    base, end = names[base_name], names['_end']
    syms = []
    for name, bind, stype, shndx, value, order in raw:
        if stype in (STT_SECTION, STT_FILE) or shndx in (SHN_UNDEF, SHN_ABS) or shndx >= 0xff00:
            continue
        if name.startswith('.L'):
            continue
        sec = elf.sections[shndx]
        if not sec.flags & SHF_ALLOC:
            continue
        rank = 0 if stype in (STT_FUNC, STT_OBJECT) else 1
        if sec.name == PERCPU_SECTION and value < base:
            syms.append(Sym(value, 'a' if bind == STB_LOCAL else 'A', name, rank, order, True))
        elif base <= value <= end:
            syms.append(Sym(value, letter_of(sec, bind, stype), name, rank, order))
    for s, n in zip(syms, demangle([s.name for s in syms])):
        s.name = n
    return syms, base


def listing_symbols(path, base_name):
    """Lines of "address type name"; type "-" gives a stand-in image label, not a symbol."""
    syms, marks, base = [], [], None
    with open(path) as f:
        for order, line in enumerate(f):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            addr, letter, name = line.split()
            if letter == '-':
                marks.append((name, int(addr, 16)))
                if name == base_name:
                    base = int(addr, 16)
                continue
            s = Sym(int(addr, 16), letter, name, 1 if name.startswith('_') else 0, order,
                    letter in 'Aa')
            if name == base_name:
                base = s.addr
            syms.append(s)
    if base is None:
        sys.exit('kallsyms: %s has no %s' % (path, base_name))
    return syms, marks, base


def build_tokens(entries):
    """Pair merging: the most frequent adjacent pairs of codes get the free codes.

    Each round counts the pairs of all entries at once and merges a few of
    the most frequent ones that share no code, so the merges of one round
    cannot overlap."""
    tokens = [b''] * 256
    stream = b'\0'.join(entries)
    used = set(stream) - {0}
    for c in used:
        tokens[c] = bytes([c])
    free = [c for c in range(1, 256) if c not in used]
    while free:
        counts = Counter(zip(stream, stream[1:]))
        round_codes, merged = set(), 0
        for (a, b), n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
            if n < 3 or merged == 8 or not free:
                break
            if 0 in (a, b) or a in round_codes or b in round_codes:
                continue
            code = free.pop(0)
            tokens[code] = tokens[a] + tokens[b]
            stream = stream.replace(bytes((a, b)), bytes((code,)))
            round_codes.update((a, b, code))
            merged += 1
        if not merged:
            break
    return tokens, stream.split(b'\0') if entries else []


def table_source(syms, base, base_name, section, fixture_marks=None):
    syms = sorted(syms, key=lambda s: (s.addr, s.rank, s.order))
    entries = []
    for s in syms:
        name = s.name.encode()[:KSYM_NAME_LEN - 1]
        if not name or b'\0' in name or len(s.letter) != 1:
            sys.exit('kallsyms: bad symbol %r' % s.name)
        entries.append(s.letter.encode() + name)
    tokens, seqs = build_tokens(entries)

    offsets = []
    for s in syms:
        if s.absolute:
            if not 0 <= s.addr < 1 << 31:
                sys.exit('kallsyms: absolute symbol %s at %#x does not fit' % (s.name, s.addr))
            offsets.append(s.addr)
        else:
            rel = s.addr - base
            if not 0 <= rel < (1 << 31) - 1:
                sys.exit('kallsyms: %s at %#x is outside the image' % (s.name, s.addr))
            offsets.append(-1 - rel)

    names, markers = bytearray(), []
    for i, seq in enumerate(seqs):
        if i % 256 == 0:
            markers.append(len(names))
        if len(seq) > 255:
            sys.exit('kallsyms: %s needs %d codes' % (syms[i].name, len(seq)))
        names.append(len(seq))
        names.extend(seq)

    token_table, token_index = bytearray(), []
    for t in tokens:
        token_index.append(len(token_table))
        token_table.extend(t + b'\0')

    out = ['/* Generated by scripts/kallsyms.py: %d symbols. */' % len(syms)]

    def obj(name, align, directive, values, per_line=16):
        out.append('\t.globl %s\n\t.type %s, @object\n\t.balign %d\n%s:' % (name, name, align, name))
        for i in range(0, len(values), per_line):
            out.append('\t%s %s' % (directive, ','.join(str(v) for v in values[i:i + per_line])))
        out.append('\t.size %s, . - %s' % (name, name))

    out.append('\t.section %s' % section)
    obj('kallsyms_relative_base', 8, '.quad', [base_name])
    obj('kallsyms_num_syms', 4, '.long', [len(syms)])
    obj('kallsyms_offsets', 4, '.long', offsets)
    obj('kallsyms_markers', 4, '.long', markers)
    obj('kallsyms_token_index', 2, '.short', token_index)
    obj('kallsyms_names', 1, '.byte', list(names), 32)
    obj('kallsyms_token_table', 1, '.byte', list(token_table), 32)
    if fixture_marks is not None:
        size = max([s.addr for s in syms if not s.absolute] + [a for _, a in fixture_marks]) - base + 64
        out.append('\t.bss\n\t.balign 64\nkallsyms_fixture_image:\n\t.zero %d' % size)
        for name, addr in fixture_marks:
            out.append('\t.globl %s\n\t.set %s, kallsyms_fixture_image + %d' % (name, name, addr - base))
    out.append('\t.section .note.GNU-stack,"",@progbits')
    return '\n'.join(out) + '\n'


IMAGE_SECTION = '.rodata.kallsyms,"a"'
# The fixture's base is a run-time address: relocated data, not read-only data.
FIXTURE_SECTION = '.data.rel.ro.kallsyms,"aw"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('image', nargs='?')
    ap.add_argument('-o', '--output')
    ap.add_argument('--empty', action='store_true')
    ap.add_argument('--listing')
    ap.add_argument('--fixture', action='store_true')
    ap.add_argument('--check')
    ap.add_argument('--base-symbol', default='_text')
    a = ap.parse_args()

    if a.empty:
        src = table_source([], 0, a.base_symbol, IMAGE_SECTION)
    elif a.listing:
        syms, marks, base = listing_symbols(a.listing, a.base_symbol)
        src = table_source(syms, base, a.base_symbol, FIXTURE_SECTION if a.fixture else IMAGE_SECTION,
                           marks if a.fixture else None)
    elif a.image:
        syms, base = image_symbols(a.image, a.base_symbol)
        src = table_source(syms, base, a.base_symbol, IMAGE_SECTION)
    else:
        ap.error('an image, --empty or --listing')

    if a.check:
        with open(a.check) as f:
            if f.read() != src:
                sys.exit('kallsyms: %s does not hold the symbols of %s: the table moved the image'
                         % (a.check, a.image))
        return
    with open(a.output, 'w') as f:
        f.write(src)


if __name__ == '__main__':
    main()
