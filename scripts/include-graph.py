#!/usr/bin/env python3
"""Draws the include graph of src/ and checks the two rules the layers keep:

  * no include from one library's folder into a folder whose library it does not link
    (directly or through what it links), so nothing points from a lower layer up;
  * no circle of includes among the headers of one folder (a header that, through others,
    includes itself: its types can then only be seen half-declared).

Each folder's library and what it links are read from its CMakeLists.txt
(orvanta_add_library(NAME LIBS ...)). Prints each breach and exits 1 when there is one;
--dot prints the folder graph in Graphviz form instead.

  scripts/include-graph.py [--dot]
"""
import os, re, sys
from collections import defaultdict

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
SRC = os.path.join(ROOT, 'src')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r'orvanta_add_library\(\s*(\w+)(.*?)\)', re.S)


def folders():
    """folder (relative to src) -> (library name, directly linked libraries)"""
    found = {}
    for dirpath, _, files in os.walk(SRC):
        if 'CMakeLists.txt' not in files:
            continue
        text = open(os.path.join(dirpath, 'CMakeLists.txt'), encoding='utf-8').read()
        text = re.sub(r'#.*', '', text)
        m = LIBRARY.search(text)
        if m:
            links = re.findall(r'\borvanta_\w+', m.group(2))
            found[os.path.relpath(dirpath, SRC)] = (m.group(1), set(links))
    return found


def owner(path, known):
    """the deepest folder with a library that holds path (relative to src)"""
    d = os.path.dirname(path)
    while d and d not in known:
        d = os.path.dirname(d)
    return d if d in known else None


def main():
    known = folders()
    by_library = {lib: folder for folder, (lib, _) in known.items()}
    reach = {}

    def reachable(lib, seen=()):
        if lib in reach:
            return reach[lib]
        out = set()
        folder = by_library.get(lib)
        for dep in (known[folder][1] if folder else ()):
            if dep in by_library and dep not in seen:
                out.add(dep)
                out |= reachable(dep, seen + (lib,))
        reach[lib] = out
        return out

    breaches = []
    edges = defaultdict(set)          # folder graph, for --dot
    units = defaultdict(lambda: defaultdict(set))  # folder -> header -> headers it includes
    for dirpath, _, files in os.walk(SRC):
        for name in files:
            if not name.endswith(('.cpp', '.h')):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), SRC)
            here = owner(rel, known)
            if here is None:
                continue
            text = open(os.path.join(SRC, rel), encoding='utf-8', errors='replace').read()
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(SRC, inc)):
                    continue  # generated or relative to the file: not a folder's header
                there = owner(inc, known)
                if there is None:
                    continue
                if there != here:
                    edges[here].add(there)
                    lib, target = known[here][0], known[there][0]
                    if target not in reachable(lib):
                        breaches.append(f'{rel} includes {inc}: {lib} does not link {target}')
                elif rel.endswith('.h') and inc != rel:
                    units[here][rel].add(inc)

    if '--dot' in sys.argv:
        print('digraph src {')
        for a in sorted(edges):
            for b in sorted(edges[a]):
                print(f'  "{a}" -> "{b}";')
        print('}')
        return 0

    for folder, graph in sorted(units.items()):
        for cycle in circles(graph):
            breaches.append(f'{folder}: include circle ' + ' -> '.join(os.path.basename(u) for u in cycle))
    for b in breaches:
        print(b)
    print(f'{len(breaches)} breach(es)' if breaches else 'no include breaches')
    return 1 if breaches else 0


def circles(graph):
    """one circle for each strongly connected group of more than one unit (Tarjan)"""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]; counter[0] += 1
        stack.append(v); on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop(); on.discard(w); group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in list(graph):
        if v not in index:
            visit(v)
    return out


if __name__ == '__main__':
    sys.exit(main())
