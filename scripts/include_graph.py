#!/usr/bin/env python3
"""The include graph of one source folder (default src/agent), at two grains.

  units    a header and its source are one unit (Foo.h + Foo.cpp); an edge is "unit A
           includes a header of unit B"
  folders  the subfolders of the folder ("." for the files at its top); an edge is "some
           file in folder A includes a header in folder B"

For each grain it prints the nodes, the edges between different nodes, the layers (the
longest chain of includes, counted in nodes, once every cycle is taken as one node; also
without the edges back up) and the
edges pointing back up: in a cycle, the edge that goes against the direction most include
lines take (of two folders that include each other, the one with fewer lines). It also
counts includes that leave the folder upward, against ui -> agent -> core -> platform.

    python3 scripts/include_graph.py                     # the working tree
    python3 scripts/include_graph.py --rev 33d8bac       # a commit, read through git
    python3 scripts/include_graph.py --rev HEAD src/core -v
"""
import argparse
import collections
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.cpp', '.cc')
# Folders of src/ from the top of the program down; an include to an earlier one points up.
ORDER = ['app', 'ui', 'updater', 'uninstaller', 'helper', 'agent', 'core', 'platform']


def read_tree(root, folder, rev):
    """{path relative to root: text} for the sources under root/folder."""
    files = {}
    if rev:
        names = subprocess.run(['git', 'ls-tree', '-r', '--name-only', rev, '--', os.path.join(root, folder)],
                               check=True, capture_output=True, text=True).stdout.split()
        for name in names:
            if name.endswith(SOURCES):
                text = subprocess.run(['git', 'show', f'{rev}:{name}'], check=True, capture_output=True,
                                      text=True).stdout
                files[os.path.relpath(name, root)] = text
    else:
        for dirpath, _, filenames in os.walk(os.path.join(root, folder)):
            for f in filenames:
                if f.endswith(SOURCES):
                    path = os.path.join(dirpath, f)
                    with open(path, encoding='utf-8', errors='replace') as handle:
                        files[os.path.relpath(path, root)] = handle.read()
    return files


def resolve(name, including, files, known_outside):
    """The file an include names, relative to src/, or None when it is not one of ours."""
    for candidate in (name, os.path.normpath(os.path.join(os.path.dirname(including), name))):
        if candidate in files or candidate in known_outside:
            return candidate
    return None


def condensed_layers(nodes, edges):
    """Strongly connected components (Tarjan) and the longest chain through them."""
    index, low, stack, on_stack, component = {}, {}, [], set(), {}
    counter = [0]
    adjacency = collections.defaultdict(set)
    for a, b in edges:
        adjacency[a].add(b)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(adjacency[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component[w] = v
                if w == v:
                    break

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    dag = collections.defaultdict(set)
    for a, b in edges:
        if component[a] != component[b]:
            dag[component[a]].add(component[b])
    depth = {}

    def longest(c):
        if c not in depth:
            depth[c] = 1 + max((longest(d) for d in dag[c]), default=0)
        return depth[c]

    layers = max((longest(c) for c in set(component.values())), default=0)
    return component, layers


def report(title, nodes, weighted, verbose):
    edges = set(weighted)
    component, layers = condensed_layers(nodes, edges)
    back = []
    for a, b in sorted(edges):
        if component[a] != component[b]:
            continue
        reverse = weighted.get((b, a), 0)
        if reverse > weighted[(a, b)] or (reverse == weighted[(a, b)] and a > b):
            back.append((a, b))
    cyclic = sum(1 for c in collections.Counter(component.values()).values() if c > 1)
    _, layers_without_back = condensed_layers(nodes, edges - set(back))
    print(f'  {title}: {len(nodes)} nodes, {len(edges)} include edges between them '
          f'({sum(weighted.values())} include lines), {layers} layers '
          f'({layers_without_back} without the edges back up), {cyclic} cycles, {len(back)} edges pointing back up')
    for a, b in back:
        print(f'      back up: {a} -> {b} ({weighted[(a, b)]} lines; {weighted.get((b, a), 0)} the other way)')
    if verbose:
        for (a, b), n in sorted(weighted.items()):
            print(f'      {a} -> {b} ({n})')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('folder', nargs='?', default='src/agent', help='the folder to measure (default src/agent)')
    parser.add_argument('--rev', help='a git revision to read instead of the working tree')
    parser.add_argument('-v', '--verbose', action='store_true', help='list every edge')
    args = parser.parse_args()
    os.chdir(subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True, capture_output=True,
                            text=True).stdout.strip())
    root = 'src'
    folder = os.path.relpath(args.folder, root)
    everything = read_tree(root, '.', args.rev)
    files = {p: t for p, t in everything.items() if p == folder or p.startswith(folder + os.sep)}
    outside = set(everything) - set(files)

    def group(path):
        rest = os.path.relpath(os.path.dirname(path), folder)
        return rest.split(os.sep)[0] if rest != '.' else '.'

    def unit(path):
        return os.path.splitext(os.path.relpath(path, folder))[0]

    per_folder = collections.Counter(group(p) for p in files)
    units = {unit(p) for p in files}
    unit_edges, folder_edges = collections.Counter(), collections.Counter()
    upward = collections.Counter()
    here = folder.split(os.sep)[0]
    for path, text in files.items():
        for name in INCLUDE.findall(text):
            target = resolve(name, path, files, outside)
            if target is None:
                continue
            if target in outside:
                top = target.split(os.sep)[0]
                if top in ORDER and here in ORDER and ORDER.index(top) < ORDER.index(here):
                    upward[f'{path} -> {target}'] += 1
                continue
            if unit(path) != unit(target):
                unit_edges[(unit(path), unit(target))] += 1
            if group(path) != group(target):
                folder_edges[(group(path), group(target))] += 1

    print(f'{args.folder} at {args.rev or "the working tree"}: {len(files)} files in {len(per_folder)} folders')
    print('  files per folder: ' + ', '.join(f'{g} {n}' for g, n in sorted(per_folder.items())))
    report('units (header + source)', units, unit_edges, args.verbose)
    report('folders', set(per_folder), folder_edges, args.verbose)
    print(f'  includes leaving {args.folder} upward (against ui -> agent -> core -> platform): '
          f'{sum(upward.values())}')
    for edge in sorted(upward):
        print(f'      {edge}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
