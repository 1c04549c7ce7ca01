#!/usr/bin/env python3
"""Compiles the bundled halo phase (examples/halo.json: every tile of a
92-tile block sends to its grid neighbours) and writes its timeline as SVG.

    python3 examples/halo_timeline.py [OUT.svg]

A notebook shows the same drawing with IPython.display.SVG(svg).
"""

import sys
from pathlib import Path

import vexil_exchange as vx


def main() -> int:
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "halo_timeline.svg")
    phase_file = vx.read_phase_file(str(Path(__file__).resolve().parent / "halo.json"))
    board = vx.Topology.m420()
    phase = vx.place_phase(board, phase_file)

    # The first 16 tiles of the block, over the whole phase.
    svg = vx.timeline_svg(phase_file, phase, tiles=range(16))
    out.write_text(svg, encoding="utf-8")
    print(f"halo phase of {len(phase_file.transfers)} transfers: {phase.event_cycles} cycles "
          f"(lower bound {phase.lower_bound}); timeline of 16 tiles written to {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
