#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over the kernel sources.

g++ builds the image and ignores the lock annotations; this pass is the
only thing that checks them. Every C++ source of the image is parsed with
its own include paths and definitions (from build/compile_commands.json);
the pass fails on any thread-safety diagnostic or error.

It also reports how much of the tree the annotations cover, read from the
syntax trees clang builds on the same run:
  - lock objects: variables and fields whose type is a lock (a capability
    type), and how many of them some annotation names, as the guard of a
    field or in a function's lock contract;
  - guarded fields and variables, and functions that require a lock;
  - escapes: functions that switch the analysis off without being a lock
    primitive themselves (one that acquires or releases for its caller).
The figures are compared with scripts/tsa-coverage.json: more lock objects
left unannotated, or more escapes, fail the pass, so coverage only rises.

Last, it plants two faults in a temporary copy of one source (an unguarded
read of a guarded field, and an early return that keeps a lock) and fails
unless the analysis catches each of them."""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DB = os.path.join(ROOT, 'build', 'compile_commands.json')
BASELINE = os.path.join(ROOT, 'scripts', 'tsa-coverage.json')

# g++ options clang does not take, or that do not matter for parsing.
DROP_PREFIXES = ('-W', '-O', '-g', '-mgeneral-regs-only', '-mpreferred-stack-boundary',
                 '-fno-tree-loop-distribute-patterns', '-mstack-protector-guard',
                 '-fstack-protector', '-fcf-protection', '-fno-stack-clash-protection', '-MD', '-MT',
                 '-MF')
EXTRA = ['-fsyntax-only', '-mno-sse', '-mno-mmx', '-msoft-float', '-Wno-everything',
         '-Wthread-safety', '-Werror=thread-safety']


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


# ---- coverage, from clang's text dump of each syntax tree ----

NODE = re.compile(r'^([| `-]*)([A-Za-z]+) (?:0x([0-9a-f]+))?(.*)$')
QUOTED = re.compile(r'"(?:[^"\\]|\\.)*"|\'[^\']*\'')
# The dump prints a location's file and line only when they change.
LOCATION = re.compile(r'(/[^\s:<>,]+|<scratch space>|<built-in>):(\d+):\d+|\bline:(\d+):\d+')
TYPE = re.compile(r"'([^']*)'(?::'([^']*)')?")
MEMBER_REF = re.compile(r'(?:->|\.)(\w+) 0x([0-9a-f]+)')
VAR_REF = re.compile(r'\bVar 0x([0-9a-f]+) \'(\w+)\'')
# A declaration's name follows its location and precedes its type.
DECL_NAME = re.compile(r"(?:\S+:\d+:\d+|col:\d+)>?\s+(?:(?:used|referenced|implicit|constexpr|"
                       r"invalid|inline)\s+)*(~?\w+)(?:<[^<>']*>)?\s+'")
RECORD = re.compile(r'\b(?:struct|union|class) (?!definition\b)(\w+)')

GUARD_ATTRS = {'GuardedByAttr', 'PtGuardedByAttr'}
CONTRACT_ATTRS = {'RequiresCapabilityAttr', 'AcquireCapabilityAttr', 'ReleaseCapabilityAttr',
                  'TryAcquireCapabilityAttr', 'LocksExcludedAttr', 'AssertCapabilityAttr',
                  'AcquiredBeforeAttr', 'AcquiredAfterAttr'}
# A function with one of these takes or drops a lock for its caller: a lock
# primitive, whose body the analysis cannot follow.
PRIMITIVE_ATTRS = {'AcquireCapabilityAttr', 'ReleaseCapabilityAttr', 'TryAcquireCapabilityAttr'}
FUNCTIONS = {'FunctionDecl', 'CXXMethodDecl', 'CXXConstructorDecl', 'CXXDestructorDecl'}
RECORDS = {'CXXRecordDecl', 'RecordDecl', 'ClassTemplateSpecializationDecl'}
LOCAL_CONTEXT = FUNCTIONS | {'CompoundStmt', 'LambdaExpr', 'BlockDecl'}


def in_tree(path):
    return path.startswith(ROOT + os.sep) and not path.startswith(os.path.join(ROOT, 'build') + os.sep)


def bare_type(t):
    t = re.sub(r'\b(struct|union|class|const|volatile) ', '', t)
    return re.sub(r' \[\d*\]$', '', t).strip()


def coverage_of_dump(text):
    """The lock objects, references, guarded fields and contracts of one unit."""
    caps = set()                 # names of the lock types
    objects = {}                 # key -> file of a lock object
    addr_key = {}                # declaration address -> lock object key
    refs = []                    # (address, attribute kind)
    guarded, requires, escapes = set(), set(), {}
    prim = set()                 # functions that are lock primitives
    stack = []                   # (kind, name, key, file) by depth
    cur_file, attr = None, None  # attr: (depth, kind) of the attribute being read
    for line in text.splitlines():
        m = NODE.match(line)
        if not m:
            continue
        depth = len(m.group(1)) // 2
        kind, addr, rest = m.group(2), m.group(3), m.group(4)
        plain = QUOTED.sub('', rest)
        for lm in LOCATION.finditer(plain):
            if lm.group(1):
                cur_file = lm.group(1)
        del stack[depth:]
        parent = stack[-1] if stack else (None, None, None, None)
        key = None
        if kind in RECORDS:
            rm = RECORD.search(plain)
            key = rm.group(1) if rm else None
        elif kind in FUNCTIONS:
            nm = DECL_NAME.search(rest)
            if nm:
                static = ' static' in rest.rsplit("'", 1)[-1]
                key = nm.group(1) + ('@' + os.path.relpath(cur_file, ROOT) if static and cur_file
                                     else '')
        elif kind in ('FieldDecl', 'VarDecl') and addr:
            nm = DECL_NAME.search(rest)
            local = any(k in LOCAL_CONTEXT for k, _, _, _ in stack)
            if nm and not local:
                if kind == 'FieldDecl':
                    rec = next((n for k, n, _, _ in reversed(stack) if k in RECORDS and n), '?')
                    key = rec + '::' + nm.group(1)
                else:
                    key = nm.group(1)
                tm = TYPE.findall(rest[nm.end() - 1:])
                if tm:
                    canon = bare_type(tm[0][1] or tm[0][0])
                    if canon in caps and cur_file and in_tree(cur_file):
                        objects.setdefault(key, os.path.relpath(cur_file, ROOT))
                        addr_key[addr] = key
        if kind == 'CapabilityAttr' and parent[0] in RECORDS and parent[1]:
            caps.add(parent[1])
        if attr and depth <= attr[0]:
            attr = None
        if kind in GUARD_ATTRS | CONTRACT_ATTRS:
            attr = (depth, kind)
            if kind in GUARD_ATTRS and parent[0] in ('FieldDecl', 'VarDecl') and parent[2] \
                    and parent[3] and in_tree(parent[3]):
                guarded.add(parent[2])
            if parent[0] in FUNCTIONS and parent[2]:
                if kind in PRIMITIVE_ATTRS:
                    prim.add(parent[2])
                if kind == 'RequiresCapabilityAttr' and parent[3] and in_tree(parent[3]):
                    requires.add(parent[2])
        elif attr:
            for mm in MEMBER_REF.finditer(rest):
                refs.append((mm.group(2), attr[1]))
            for vm in VAR_REF.finditer(rest):
                refs.append((vm.group(1), attr[1]))
        if kind == 'NoThreadSafetyAnalysisAttr' and parent[0] in FUNCTIONS and parent[3] \
                and in_tree(parent[3]):
            where = os.path.relpath(parent[3], ROOT)
            escapes[parent[2] or '(unnamed)@' + where] = where
        stack.append((kind, key, key, cur_file))
    named = {}
    for a, k in refs:
        if a in addr_key:
            named.setdefault(addr_key[a], set()).add('guard' if k in GUARD_ATTRS else 'contract')
    return {'objects': objects, 'named': named, 'guarded': guarded, 'requires': requires,
            'escapes': escapes, 'primitives': prim}


def merge(results):
    total = {'objects': {}, 'named': {}, 'guarded': set(), 'requires': set(), 'escapes': {},
             'primitives': set()}
    for r in results:
        total['objects'].update(r['objects'])
        for k, v in r['named'].items():
            total['named'].setdefault(k, set()).update(v)
        for k in ('guarded', 'requires', 'primitives'):
            total[k] |= r[k]
        total['escapes'].update(r['escapes'])
    for f in total['primitives']:
        total['escapes'].pop(f, None)
    return total


def figures(total):
    objs = total['objects']
    named = {k: v for k, v in total['named'].items() if k in objs}
    guarding = sum(1 for v in named.values() if 'guard' in v)
    return {
        'lock objects': len(objs),
        'annotated': len(named),
        'guarding data': guarding,
        'in contracts only': len(named) - guarding,
        'not annotated': len(objs) - len(named),
        'guarded fields': len(total['guarded']),
        'functions requiring a lock': len(total['requires']),
        'escapes': len(total['escapes']),
    }


def report(fig, total, verbose):
    print('thread-safety coverage: lock objects %d, annotated %d (guarding data %d, in contracts '
          'only %d), not annotated %d' % (fig['lock objects'], fig['annotated'], fig['guarding data'],
                                          fig['in contracts only'], fig['not annotated']))
    print('thread-safety coverage: guarded fields %d, functions requiring a lock %d, escapes '
          'outside the lock primitives %d' % (fig['guarded fields'],
                                              fig['functions requiring a lock'], fig['escapes']))
    if verbose:
        for k in sorted(set(total['objects']) - set(total['named'])):
            print('  not annotated: %s (%s)' % (k, total['objects'][k]))
        for k, f in sorted(total['escapes'].items(), key=lambda x: (x[1], x[0])):
            print('  escape: %s (%s)' % (k.split('@')[0], f))


def ratchet(fig):
    """Problems where coverage fell below the committed figures."""
    try:
        with open(BASELINE) as f:
            base = json.load(f)
    except FileNotFoundError:
        return []
    problems = []
    for name in ('not annotated', 'escapes'):
        if fig[name] > base.get(name, fig[name]):
            problems.append('%s rose from %d to %d (see --verbose)' % (name, base[name], fig[name]))
        elif fig[name] < base.get(name, fig[name]):
            print('thread-safety coverage: %s fell to %d: lower it in %s' %
                  (name, fig[name], os.path.relpath(BASELINE, ROOT)))
    return problems


# ---- planted faults ----

PLANT_FILE = os.path.join(ROOT, 'mm', 'page_alloc.cpp')
PLANTS = [
    ('an unguarded read of a guarded field',
     'unsigned long planted_fault(struct zone *zone) { return zone->free_area[0].nr_free; }\n',
     r"reading variable 'free_area' requires holding"),
    ('an early return that keeps a lock',
     'int planted_fault(struct zone *zone, int x)\n{\n\tspin_lock(&zone->lock);\n'
     '\tif (x)\n\t\treturn 1;\n\tspin_unlock(&zone->lock);\n\treturn 0;\n}\n',
     r"'zone->lock' is (not held on every path through here|still held at the end of function)"),
    ('nothing planted: the copy itself passes', '', None),
]


def planted_faults(commands):
    """Each plant, appended to a copy of one source, fails the analysis as it should."""
    base = next((args for src, args in commands if src == PLANT_FILE), None)
    if base is None:
        return ['no compile command for %s' % os.path.relpath(PLANT_FILE, ROOT)]
    with open(PLANT_FILE) as f:
        text = f.read()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for what, code, expect in PLANTS:
            copy = os.path.join(tmp, os.path.basename(PLANT_FILE))
            with open(copy, 'w') as f:
                f.write(text + '\n' + code)
            # Quoted includes still resolve beside the original.
            cmd = base[:-1] + ['-iquote', os.path.dirname(PLANT_FILE), copy]
            p = subprocess.run(cmd, capture_output=True, text=True)
            if expect is None:
                ok = p.returncode == 0
            else:
                ok = p.returncode != 0 and re.search(expect, p.stderr) is not None
            print('planted fault: %s: %s' % (what, 'caught' if expect and ok else
                                              'passes' if ok else 'NOT AS EXPECTED'))
            if not ok:
                problems.append('planted fault not as expected: %s\n%s' % (what, p.stderr[-1500:]))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--verbose', action='store_true', help='list unannotated locks and escapes')
    ap.add_argument('sources', nargs='*', help='check only these (no coverage, no plants)')
    opts = ap.parse_args()
    only = {os.path.abspath(x) for x in opts.sources}
    if not os.path.exists(DB):
        sys.exit('tsa-check: %s missing: configure the build first' % DB)
    resource = clang_include()
    jobs = []
    for src, args in kernel_commands():
        if not only or src in only:
            jobs.append((src, ['clang++'] + args + ['-isystem', resource] + EXTRA + [src]))

    def check(job):
        src, cmd = job
        p = subprocess.run(cmd + ['-Xclang', '-ast-dump'], capture_output=True, text=True)
        return src, p.returncode, p.stderr, coverage_of_dump(p.stdout)

    bad, results = 0, []
    # The test runner says how many compilers it may run beside its other jobs.
    workers = int(os.environ.get('VEMRO_TSA_JOBS', '0')) or len(os.sched_getaffinity(0))
    with ThreadPoolExecutor(max_workers=workers) as ex:
        for src, rc, err, cov in ex.map(check, sorted(jobs)):
            results.append(cov)
            if rc:
                bad += 1
                sys.stdout.write('%s:\n%s\n' % (os.path.relpath(src, ROOT), err[-2000:]))
    print('thread-safety pass: %d sources, %d with problems' % (len(jobs), bad))
    if only:
        sys.exit(1 if bad else 0)
    total = merge(results)
    fig = figures(total)
    report(fig, total, opts.verbose)
    problems = ratchet(fig) + planted_faults(jobs)
    for p in problems:
        print('tsa-check: ' + p)
    sys.exit(1 if bad or problems else 0)


if __name__ == '__main__':
    main()
