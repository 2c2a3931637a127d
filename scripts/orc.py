#!/usr/bin/env python3
"""Unwind tables for the image, from the call-frame information of its code.

The compiler describes, for every instruction, where the caller's stack
pointer and the saved frame pointer are (".debug_frame"). This tool turns
those rows into the unwinder's compact records: the caller's stack pointer
as a base register plus an offset, the saved frame pointer relative to it,
and the frame type. Assembly code without call-frame information carries
hints of its own (section ".unwind_hints", see asm/unwind_hints.h) that
override the rows at their addresses; any other code gets an "undefined"
record, so a walk through it ends with an error instead of a guess.

  orc.py gen IMAGE OUT.S     assembly for the tables of IMAGE's code; each
                             address is written relative to the start
                             symbol of its output section (_stext,
                             _sinittext), so the tables stay right when a
                             later link moves a section as a whole
  orc.py check IMAGE         the tables linked into IMAGE match its code
  orc.py dump IMAGE OUT.bin  the records as (u64 address, 6-byte record)
                             pairs after a u32 count, for the tests
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf import Elf  # noqa: E402

SHF_EXECINSTR = 4
SHT_NOBITS = 8

# Base registers of the records.
REG_UNDEFINED, REG_PREV_SP, REG_DX, REG_DI, REG_BP, REG_SP, REG_R10, REG_R13, \
    REG_BP_INDIRECT, REG_SP_INDIRECT = range(10)
TYPE_CALL, TYPE_REGS, TYPE_REGS_PARTIAL = range(3)

# DWARF register numbers of x86-64 that can be a base of the caller's stack pointer.
DW_RBP, DW_RSP, DW_RA = 6, 7, 16
DW_TO_ORC = {7: REG_SP, 6: REG_BP, 10: REG_R10, 13: REG_R13, 5: REG_DI, 1: REG_DX}

# Where each output section's code is anchored in the generated assembly.
ANCHORS = {'.text': '_stext', '.init.text': '_sinittext'}

UNDEFINED = (0, 0, REG_UNDEFINED, REG_UNDEFINED, TYPE_CALL, 0)
END_OF_STACK = (0, 0, REG_UNDEFINED, REG_UNDEFINED, TYPE_CALL, 1)

HINT_SIZE = 16


class CfiError(Exception):
    pass


def leb(d, p, signed):
    """A LEB128 number at d[p]: (value, position after it)."""
    r = s = 0
    while True:
        b = d[p]
        p += 1
        r |= (b & 0x7f) << s
        s += 7
        if b < 0x80:
            if signed and b & 0x40:
                r -= 1 << s
            return r, p


def uleb(d, p):
    return leb(d, p, False)


def sleb(d, p):
    return leb(d, p, True)


def pack_entry(e):
    sp_off, bp_off, sp_reg, bp_reg, typ, end = e
    if not (-32768 <= sp_off < 32768 and -32768 <= bp_off < 32768):
        raise CfiError('offset out of range: %r' % (e,))
    return struct.pack('<hhH', sp_off, bp_off, sp_reg | bp_reg << 4 | typ << 8 | end << 10)


def unpack_entry(b, off=0):
    sp_off, bp_off, bits = struct.unpack_from('<hhH', b, off)
    return (sp_off, bp_off, bits & 15, (bits >> 4) & 15, (bits >> 8) & 3, (bits >> 10) & 1)


class Row:
    """The state of one CFA program row: only what the unwinder needs."""

    def __init__(self):
        self.cfa = ('reg', DW_RSP, 8)
        self.rules = {}

    def copy(self):
        r = Row()
        r.cfa = self.cfa
        r.rules = dict(self.rules)
        return r

    def entry(self):
        if self.rules.get(DW_RA) != ('offset', -8):
            return UNDEFINED
        kind = self.cfa[0]
        if kind == 'reg':
            sp_reg = DW_TO_ORC.get(self.cfa[1])
            if sp_reg is None:
                return UNDEFINED
            sp_off = self.cfa[2]
        elif kind == 'deref':
            sp_reg = {DW_RBP: REG_BP_INDIRECT, DW_RSP: REG_SP_INDIRECT}.get(self.cfa[1])
            if sp_reg is None:
                return UNDEFINED
            sp_off = self.cfa[2]
        else:
            return UNDEFINED
        bp = self.rules.get(DW_RBP)
        if bp is not None and bp[0] == 'offset':
            bp_reg, bp_off = REG_PREV_SP, bp[1]
        else:
            # Not saved (or saved where a record cannot say): the frame pointer is unchanged.
            bp_reg, bp_off = REG_UNDEFINED, 0
        return (sp_off, bp_off, sp_reg, bp_reg, TYPE_CALL, 0)


def cfa_expression(expr):
    """The two forms the compiler uses for realigned stacks: register + offset, loaded."""
    if len(expr) >= 2 and 0x70 <= expr[0] <= 0x8f and expr[-1] == 0x06:
        off, p = sleb(expr, 1)
        if p == len(expr) - 1:
            return ('deref', expr[0] - 0x70, off)
    return ('other',)


def run_program(d, p, end, loc, cie, row, initial, out):
    """Executes call-frame instructions from d[p:end], appending (address, entry) rows;
    a later row for the same address replaces an earlier one."""
    code_align, data_align = cie['code_align'], cie['data_align']
    stack = []
    while p < end:
        op = d[p]
        p += 1
        hi, lo = op >> 6, op & 0x3f
        if hi == 1:
            loc += lo * code_align
            out.append((loc, row.entry()))
            continue
        if hi == 2:
            off, p = uleb(d, p)
            row.rules[lo] = ('offset', off * data_align)
            out.append((loc, row.entry()))
            continue
        if hi == 3:
            row.rules.pop(lo, None)
            if lo in initial.rules:
                row.rules[lo] = initial.rules[lo]
            out.append((loc, row.entry()))
            continue
        if op == 0x00:
            continue
        if op == 0x01:
            (loc,) = struct.unpack_from('<Q', d, p)
            p += 8
        elif op in (0x02, 0x03, 0x04):
            n = {0x02: 1, 0x03: 2, 0x04: 4}[op]
            delta = int.from_bytes(d[p:p + n], 'little')
            p += n
            loc += delta * code_align
        elif op in (0x05, 0x11):
            reg, p = uleb(d, p)
            off, p = (uleb if op == 0x05 else sleb)(d, p)
            row.rules[reg] = ('offset', off * data_align)
            out.append((loc, row.entry()))
            continue
        elif op == 0x06:
            reg, p = uleb(d, p)
            row.rules.pop(reg, None)
            if reg in initial.rules:
                row.rules[reg] = initial.rules[reg]
            out.append((loc, row.entry()))
            continue
        elif op in (0x07, 0x08):
            reg, p = uleb(d, p)
            row.rules.pop(reg, None)
            out.append((loc, row.entry()))
            continue
        elif op == 0x09:
            reg, p = uleb(d, p)
            _, p = uleb(d, p)
            row.rules[reg] = ('other',)
            out.append((loc, row.entry()))
            continue
        elif op == 0x0a:
            stack.append(row.copy())
            out.append((loc, row.entry()))
            continue
        elif op == 0x0b:
            if not stack:
                raise CfiError('restore_state without remember_state')
            saved = stack.pop()
            row.cfa, row.rules = saved.cfa, saved.rules
        elif op == 0x0c:
            reg, p = uleb(d, p)
            off, p = uleb(d, p)
            row.cfa = ('reg', reg, off)
        elif op == 0x0d:
            reg, p = uleb(d, p)
            row.cfa = ('reg', reg, row.cfa[2] if row.cfa[0] == 'reg' else 0)
        elif op == 0x0e:
            off, p = uleb(d, p)
            if row.cfa[0] == 'reg':
                row.cfa = ('reg', row.cfa[1], off)
        elif op == 0x0f:
            n, p = uleb(d, p)
            row.cfa = cfa_expression(bytes(d[p:p + n]))
            p += n
        elif op in (0x10, 0x16):
            reg, p = uleb(d, p)
            n, p = uleb(d, p)
            p += n
            row.rules[reg] = ('other',)
            out.append((loc, row.entry()))
            continue
        elif op == 0x12:
            reg, p = uleb(d, p)
            off, p = sleb(d, p)
            row.cfa = ('reg', reg, off * data_align)
        elif op == 0x13:
            off, p = sleb(d, p)
            if row.cfa[0] == 'reg':
                row.cfa = ('reg', row.cfa[1], off * data_align)
        elif op in (0x14, 0x15):
            reg, p = uleb(d, p)
            _, p = (uleb if op == 0x14 else sleb)(d, p)
            row.rules[reg] = ('other',)
            out.append((loc, row.entry()))
            continue
        elif op == 0x2e:
            _, p = uleb(d, p)
            out.append((loc, row.entry()))
            continue
        elif op == 0x2f:
            reg, p = uleb(d, p)
            off, p = uleb(d, p)
            row.rules[reg] = ('offset', -off * data_align)
            out.append((loc, row.entry()))
            continue
        else:
            raise CfiError('unknown call-frame instruction %#x' % op)
        out.append((loc, row.entry()))
    return loc


def parse_cie(d, p, end):
    version = d[p]
    p += 1
    aug_end = d.index(b'\0', p)
    aug = bytes(d[p:aug_end]).decode()
    p = aug_end + 1
    if aug not in ('', 'z'):
        raise CfiError('unsupported augmentation %r' % aug)
    if version >= 4:
        p += 2
    code_align, p = uleb(d, p)
    data_align, p = sleb(d, p)
    if version == 1:
        ra = d[p]
        p += 1
    else:
        ra, p = uleb(d, p)
    if aug == 'z':
        n, p = uleb(d, p)
        p += n
    cie = {'code_align': code_align, 'data_align': data_align, 'ra': ra, 'aug': aug}
    initial = Row()
    scratch = []
    run_program(d, p, end, 0, cie, initial, Row(), scratch)
    cie['initial'] = initial
    return cie


def frame_rows(elf):
    """(start, end, [(address, entry)]) for every function the call-frame data describes."""
    sec = elf.section('.debug_frame')
    if sec is None:
        return []
    d = elf.data[sec.offset:sec.offset + sec.size]
    p, cies, fdes = 0, {}, []
    while p < len(d):
        start = p
        (length,) = struct.unpack_from('<I', d, p)
        p += 4
        if length == 0xffffffff:
            raise CfiError('64-bit call-frame data is not supported')
        if length == 0:
            continue
        end = p + length
        (cie_id,) = struct.unpack_from('<I', d, p)
        p += 4
        if cie_id == 0xffffffff:
            cies[start] = parse_cie(d, p, end)
        else:
            fdes.append((cie_id, p, end))
        p = end
    out = []
    for cie_off, p, end in fdes:
        cie = cies.get(cie_off)
        if cie is None:
            raise CfiError('FDE without its CIE at %#x' % cie_off)
        lo, size = struct.unpack_from('<QQ', d, p)
        p += 16
        if cie['aug'] == 'z':
            n, p = uleb(d, p)
            p += n
        if not size or not lo:
            continue  # discarded code
        row = cie['initial'].copy()
        rows = [(lo, row.entry())]
        run_program(d, p, end, lo, cie, row, cie['initial'], rows)
        out.append((lo, lo + size, rows))
    return out


def hints(elf):
    sec = elf.section('.unwind_hints')
    out = []
    if sec is None:
        return out
    for i in range(sec.size // HINT_SIZE):
        addr, sp_off, sp_reg, bits = struct.unpack_from('<QhBB', elf.data, sec.offset + i * HINT_SIZE)
        out.append((addr, (sp_off, 0, sp_reg, REG_UNDEFINED, bits & 3, (bits >> 2) & 1)))
    return out


def code_sections(elf):
    return [s for s in elf.sections if s.flags & SHF_EXECINSTR and s.type != SHT_NOBITS and s.size]


def table(elf):
    """The sorted (address, entry) records for all of the image's code."""
    secs = code_sections(elf)

    def inside(a):
        return any(s.addr <= a < s.addr + s.size for s in secs)

    rows = {}
    for s in secs:
        rows[s.addr] = UNDEFINED
    # A function's end is undefined unless the next function starts there.
    for lo, hi, fde_rows in sorted(frame_rows(elf)):
        if not inside(lo):
            continue
        rows.setdefault(hi, UNDEFINED)
        for a, e in fde_rows:
            if lo <= a < hi:
                rows[a] = e
    for a, e in hints(elf):
        if not inside(a):
            raise CfiError('unwind hint at %#x outside the code' % a)
        rows[a] = e
    out, last = [], None
    for a in sorted(rows):
        if not inside(a):
            continue
        e = rows[a]
        if e != last:
            out.append((a, e))
            last = e
    return out


def generate(image, out_path):
    elf = Elf(image)
    syms = elf.symbols()
    anchors = []
    for s in code_sections(elf):
        sym = ANCHORS.get(s.name)
        if sym is None or sym not in syms or syms[sym][0] != s.addr:
            raise CfiError('%s: code section %s has no start symbol' % (image, s.name))
        anchors.append((s, sym))
    recs = table(elf)
    ips, ents = [], []
    for a, e in recs:
        s, sym = next((s, sym) for s, sym in anchors if s.addr <= a < s.addr + s.size)
        ips.append('\t.long %s + %#x - .\n' % (sym, a - s.addr))
        ents.append('\t.short %d, %d, %#x\n' % (e[0], e[1], e[2] | e[3] << 4 | e[4] << 8 | e[5] << 10))
    with open(out_path, 'w') as f:
        f.write('/* Generated by scripts/orc.py from %s: do not edit. */\n' % os.path.basename(image))
        f.write('\t.section .orc_unwind_ip, "a"\n\t.balign 4\n')
        f.writelines(ips)
        f.write('\t.section .orc_unwind, "a"\n\t.balign 2\n')
        f.writelines(ents)
        f.write('\t.section .note.GNU-stack, "", @progbits\n')


def linked_table(elf):
    ip_sec, orc_sec = elf.section('.orc_unwind_ip'), elf.section('.orc_unwind')
    if ip_sec is None or orc_sec is None or ip_sec.size // 4 != orc_sec.size // 6:
        raise CfiError('%s: missing or inconsistent unwind tables' % elf.path)
    out = []
    for i in range(ip_sec.size // 4):
        (rel,) = struct.unpack_from('<i', elf.data, ip_sec.offset + 4 * i)
        out.append((ip_sec.addr + 4 * i + rel, unpack_entry(elf.data, orc_sec.offset + 6 * i)))
    return out


def check(image):
    elf = Elf(image)
    want, have = table(elf), linked_table(elf)
    if want != have:
        for i, (w, h) in enumerate(zip(want, have)):
            if w != h:
                raise CfiError('%s: unwind record %d is %r, the code needs %r' % (image, i, h, w))
        raise CfiError('%s: %d unwind records, the code needs %d' % (image, len(have), len(want)))


def dump(image, out_path):
    recs = table(Elf(image))
    with open(out_path, 'wb') as f:
        f.write(struct.pack('<I', len(recs)))
        for a, e in recs:
            f.write(struct.pack('<Q', a) + pack_entry(e))


def main(argv):
    try:
        if len(argv) == 3 and argv[0] == 'gen':
            generate(argv[1], argv[2])
        elif len(argv) == 2 and argv[0] == 'check':
            check(argv[1])
        elif len(argv) == 3 and argv[0] == 'dump':
            dump(argv[1], argv[2])
        else:
            sys.exit(__doc__)
    except (CfiError, ValueError, IndexError, struct.error) as e:
        sys.exit('orc.py: %s' % e)


if __name__ == '__main__':
    main(sys.argv[1:])
