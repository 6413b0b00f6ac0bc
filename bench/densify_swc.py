#!/usr/bin/env python3
"""densify_swc.py SRC.swc OUT.swc --nodes N

Writes SRC with points inserted along its parent links so that it has about N
nodes: every link is cut into pieces of at most one common step, so the new
nodes lie evenly along the cable and the shape is the source's. Used to make
the very large trees of the scaling benchmarks from real neurons.

Standard library only.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swctools  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source")
    ap.add_argument("out")
    ap.add_argument("--nodes", type=int, required=True)
    a = ap.parse_args()
    nodes = swctools.read_swc_fields(a.source)
    if not nodes:
        sys.exit("densify_swc: no node in %s" % a.source)
    dense = swctools.densified(nodes, a.nodes)
    swctools.write_swc(a.out, dense, "%s densified to %d nodes" % (os.path.basename(a.source), len(dense)))
    print("%s: %d nodes -> %s: %d nodes" % (a.source, len(nodes), a.out, len(dense)))


if __name__ == "__main__":
    main()
