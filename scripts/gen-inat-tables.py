#!/usr/bin/env python3
"""Build the decoder's attribute tables from the opcode map.

Usage: gen-inat-tables.py MAP OUTPUT

Reads the map format described at the top of arch/x86/lib/x86-opcode-map.txt
and writes a C++ header with the primary, escape, group and VEX tables.
Any mistake in the map stops the build with the line it is on.
"""
import sys

PREFIX_IDS = {
    'opsize': 1, 'rep': 2, 'repne': 3, 'lock': 4, 'cs': 5, 'ds': 6, 'es': 7,
    'fs': 8, 'gs': 9, 'ss': 10, 'addrsize': 11, 'rex': 12, 'vex2': 13,
    'vex3': 14, 'evex': 15,
}
ESCAPES = {'0f': 1, '0f38': 2, '0f3a': 3}
COLUMNS = {'': 0, '66': 1, 'f3': 2, 'f2': 3}
IMM = {'ib': 1, 'iw': 2, 'id': 3, 'iq': 4, 'ip': 5, 'iz': 6, 'iv': 7}

GRP_OFFS, IMM_OFFS = 6, 11
MODRM, FORCE64, SCNDIMM, MOFFSET = 1 << 14, 1 << 15, 1 << 16, 1 << 17
VARIANT, VEXOK, VEXONLY, EVEXONLY = 1 << 18, 1 << 19, 1 << 20, 1 << 21
GRP_MAX = 31


class MapError(Exception):
    pass


def parse_attrs(words, groups):
    attr = 0
    for w in words:
        if w == '.':
            continue
        if w == 'modrm':
            attr |= MODRM
        elif w in IMM:
            if attr & (7 << IMM_OFFS):
                raise MapError('two immediate sizes')
            attr |= IMM[w] << IMM_OFFS
        elif w == 'ib2':
            attr |= SCNDIMM
        elif w == 'f64':
            attr |= FORCE64
        elif w == 'moffs':
            attr |= MOFFSET
        elif w == 'vex':
            attr |= VEXOK
        elif w == 'vexonly':
            attr |= VEXOK | VEXONLY
        elif w == 'evexonly':
            attr |= VEXOK | EVEXONLY
        elif w.startswith('esc:') and w[4:] in ESCAPES:
            attr |= ESCAPES[w[4:]] << 4
        elif w.startswith('prefix:') and w[7:] in PREFIX_IDS:
            attr |= PREFIX_IDS[w[7:]]
        elif w.startswith('grp:') and w[4:]:
            name = w[4:]
            if name not in groups:
                if len(groups) == GRP_MAX:
                    raise MapError('more than %d groups' % GRP_MAX)
                groups[name] = len(groups) + 1
            attr |= (groups[name] << GRP_OFFS) | MODRM
        else:
            raise MapError('unknown attribute %r' % w)
    return attr


def parse_range(text, limit):
    lo, _, hi = text.partition('-')
    base = 16 if limit == 256 else 10
    try:
        a = int(lo, base)
        b = int(hi, base) if hi else a
    except ValueError:
        raise MapError('bad opcode %r' % text)
    if not 0 <= a <= b < limit:
        raise MapError('opcode %r out of range' % text)
    return range(a, b + 1)


def parse(path):
    tables = {}   # (kind, name, column) -> {index: attr}
    groups = {}   # name -> id, in order of first use
    declared = set()
    current = None
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split(';', 1)[0].split('#', 1)[0].strip()
            if not line:
                continue
            try:
                if line.startswith('['):
                    if not line.endswith(']'):
                        raise MapError('unterminated section')
                    head = line[1:-1].split()
                    if head[0] == 'group' and len(head) == 2:
                        name, _, col = head[1].partition('/')
                        kind = 'group'
                        declared.add(name)
                    elif len(head) == 1:
                        name, _, col = head[0].partition('/')
                        if name != 'primary' and name not in ESCAPES:
                            raise MapError('unknown table %r' % name)
                        if name == 'primary' and col:
                            raise MapError('the primary table has no columns')
                        kind = 'opcode'
                    else:
                        raise MapError('bad section %r' % line)
                    if col not in COLUMNS:
                        raise MapError('unknown column %r' % col)
                    current = (kind, name, COLUMNS[col])
                    if current in tables:
                        raise MapError('section given twice')
                    tables[current] = {}
                    continue
                if current is None:
                    raise MapError('entry before any section')
                words = line.split()
                limit = 8 if current[0] == 'group' else 256
                attr = parse_attrs(words[1:], groups)
                entries = tables[current]
                for op in parse_range(words[0], limit):
                    if op in entries:
                        raise MapError('opcode %x given twice' % op)
                    entries[op] = attr
            except MapError as e:
                sys.exit('%s:%d: %s' % (path, lineno, e))
    for name in groups:
        if name not in declared:
            sys.exit('%s: group %s is used but has no section' % (path, name))
    for name in declared:
        if name not in groups:
            sys.exit('%s: group %s has a section but no opcode uses it' % (path, name))
    return tables, groups


def mark_variants(tables):
    """A plain entry whose opcode has a prefix-column form takes the variant bit."""
    for (kind, name, col), entries in list(tables.items()):
        if col == 0:
            continue
        plain = tables.setdefault((kind, name, 0), {})
        for op in entries:
            plain[op] = plain.get(op, 0) | VARIANT


def emit_array(out, cname, entries, size):
    out.append('static const insn_attr_t %s[%d] = {' % (cname, size))
    for row in range(0, size, 8):
        vals = ', '.join('0x%06x' % entries.get(i, 0) for i in range(row, min(row + 8, size)))
        out.append('\t/* %02x */ %s,' % (row, vals))
    out.append('};')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tables, groups = parse(sys.argv[1])
    mark_variants(tables)
    out = ['/* Generated by scripts/gen-inat-tables.py from the opcode map: do not edit. */',
           '#pragma once', '']
    emit_array(out, 'inat_primary_table', tables.get(('opcode', 'primary', 0), {}), 256)
    out.append('')

    esc_names = {}
    for esc, eid in ESCAPES.items():
        for col in range(4):
            entries = tables.get(('opcode', esc, col))
            if entries is None:
                continue
            cname = 'inat_escape_table_%d' % eid + ('_%d' % col if col else '')
            emit_array(out, cname, entries, 256)
            esc_names[(eid, col)] = cname
    out.append('')
    out.append('const insn_attr_t *const inat_escape_tables[INAT_ESC_MAX + 1][INAT_LSTPFX_MAX + 1] = {')
    for eid in range(4):
        out.append('\t{%s},' % ', '.join(esc_names.get((eid, c), 'nullptr') for c in range(4)))
    out.append('};')
    out.append('')

    grp_names = {}
    for name, gid in groups.items():
        for col in range(4):
            entries = tables.get(('group', name, col))
            if not entries:
                continue
            cname = 'inat_group_table_%d' % gid + ('_%d' % col if col else '')
            emit_array(out, cname, entries, 8)
            grp_names[(gid, col)] = cname
    out.append('const insn_attr_t *const inat_group_tables[INAT_GRP_MAX + 1][INAT_LSTPFX_MAX + 1] = {')
    for gid in range(GRP_MAX + 1):
        out.append('\t{%s},' % ', '.join(grp_names.get((gid, c), 'nullptr') for c in range(4)))
    out.append('};')
    out.append('')

    # VEX.m 1 to 3 name the same maps as the escapes.
    out.append('const insn_attr_t *const inat_avx_tables[X86_VEX_M_MAX + 1][INAT_LSTPFX_MAX + 1] = {')
    for m in range(32):
        out.append('\t{%s},' % ', '.join(esc_names.get((m, c), 'nullptr') if 1 <= m <= 3 else 'nullptr'
                                         for c in range(4)))
    out.append('};')
    text = '\n'.join(out) + '\n'
    try:
        with open(sys.argv[2]) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(sys.argv[2], 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
