#!/usr/bin/env python3
"""Writes a batch of trees to register into FOLDER: a copy of TEMPLATE named
template.swc, a moved copy (rotated about z, shifted) of each TREE named
after it, and broken.swc, which holds no node.

    make_batch.py FOLDER TEMPLATE TREE...
"""
import math
import os
import shutil
import sys

BROKEN = "# no node in this file\nnot a tree\n"


def moved_line(line, cos_a, sin_a, shift):
    fields = line.split()
    if not fields or fields[0].startswith("#") or len(fields) < 7:
        return line
    x, y, z = (float(v) for v in fields[2:5])
    fields[2:5] = [f"{cos_a * x - sin_a * y + shift[0]:.4f}", f"{sin_a * x + cos_a * y + shift[1]:.4f}",
                   f"{z + shift[2]:.4f}"]
    return " ".join(fields) + "\n"


def main(folder, template, trees):
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(template, os.path.join(folder, "template.swc"))
    for i, tree in enumerate(trees, start=1):
        angle = math.radians(25 * i)
        shift = (10.0 * i, -5.0 * i, 2.0 * i)
        with open(tree, encoding="utf-8", errors="replace") as f:
            lines = [moved_line(line, math.cos(angle), math.sin(angle), shift) for line in f]
        with open(os.path.join(folder, os.path.basename(tree)), "w", encoding="utf-8") as f:
            f.writelines(lines)
    with open(os.path.join(folder, "broken.swc"), "w", encoding="utf-8") as f:
        f.write(BROKEN)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
