#!/usr/bin/env python3
"""Turns the "->NAME value" markers of the compiled asm-offsets file into a header."""
import re
import sys

src, out = sys.argv[1], sys.argv[2]
lines = ['/* Generated from arch/x86/kernel/asm-offsets.cpp: do not edit. */', '#pragma once', '']
seen = set()
with open(src) as f:
    for m in re.finditer(r'->(\w+) \$?(-?\d+)', f.read()):
        name, value = m.group(1), m.group(2)
        if name in seen:
            sys.exit('asm-offsets: %s defined twice' % name)
        seen.add(name)
        lines.append('#define %s %s' % (name, value))
if not seen:
    sys.exit('asm-offsets: no markers in ' + src)
text = '\n'.join(lines) + '\n'
try:
    with open(out) as f:
        if f.read() == text:
            sys.exit(0)
except FileNotFoundError:
    pass
with open(out, 'w') as f:
    f.write(text)
