#!/usr/bin/env python3
"""Fails when a library file includes a header of a layer above its own.

The layers, bottom up: words, topology, schedule, encoding, diagnostics,
phase, simulation. A public header's layer is its folder. A private header
(src/detail/) belongs to the highest layer it reaches: the layer whose
sources implement it, or the highest layer of what it includes. Every file
in src/<layer>/ and include/vexil_exchange/<layer>/ may include only its own
layer and the layers below it. Prints each upward include with the chain that
makes it one.
"""
import os
import re
import sys

LAYERS = ["words", "topology", "schedule", "encoding", "diagnostics", "phase", "simulation"]
RANK = {layer: rank for rank, layer in enumerate(LAYERS)}
INCLUDE = re.compile(r'#include "([^"]+)"')


def includes(path):
    with open(path, encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


class Layers:
    def __init__(self, root):
        self.root = root
        self.reached = {}

    def path_of(self, header):
        for base in ("src", "include"):
            path = os.path.join(self.root, base, header)
            if os.path.exists(path):
                return path
        return None

    def reach(self, header, seen=()):
        """The highest layer `header` reaches (-1 for none), and the chain."""
        if header in self.reached:
            return self.reached[header]
        public = re.match(r"vexil_exchange/(\w+)/", header)
        if public and public.group(1) in RANK:
            self.reached[header] = (RANK[public.group(1)], [header])
            return self.reached[header]
        best = (-1, [header])
        stem = os.path.splitext(os.path.basename(header))[0]
        for layer in LAYERS:
            if os.path.exists(os.path.join(self.root, "src", layer, stem + ".cpp")) and RANK[layer] > best[0]:
                best = (RANK[layer], [header, f"src/{layer}/{stem}.cpp"])
        path = self.path_of(header)
        if path and header not in seen:
            for included in includes(path):
                rank, chain = self.reach(included, seen + (header,))
                if rank > best[0]:
                    best = (rank, [header] + chain)
        self.reached[header] = best
        return best


def main():
    root = sys.argv[1]
    layers = Layers(root)
    upward = []
    for base in ("src", "include/vexil_exchange"):
        for layer in LAYERS:
            folder = os.path.join(root, base, layer)
            if not os.path.isdir(folder):
                continue
            for name in sorted(os.listdir(folder)):
                for included in includes(os.path.join(folder, name)):
                    rank, chain = layers.reach(included)
                    if rank > RANK[layer]:
                        upward.append(f"{base}/{layer}/{name}: {' -> '.join(chain)} ({LAYERS[rank]})")
    for line in upward:
        print(line)
    if upward:
        print(f"{len(upward)} includes look up a layer")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
