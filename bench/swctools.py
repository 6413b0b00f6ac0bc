"""SWC node lines for the benchmark scripts: reading, writing and thinning.

A node is a list of its seven fields n, type, x, y, z, radius, parent. The
reader keeps them as text (read_swc_fields), so that a tree written back is
the same text, or converts them (read_swc). The thinning keeps a tree a tree:
every kept node is hung on its nearest kept ancestor.

Standard library only.
"""
import math


def read_swc_fields(path):
    """Node lines as lists of their first seven fields (text), in file order;
    comments, blank lines and lines with fewer than seven fields dropped."""
    nodes = []
    with open(path, encoding="latin-1") as fh:
        for raw in fh:
            f = raw.split("#", 1)[0].split()
            if len(f) >= 7:
                nodes.append(f[:7])
    return nodes


def read_swc(path):
    """Node lines as [n, type, x, y, z, r, parent] (int, int, four floats, int)."""
    return [[int(f[0]), int(f[1]), float(f[2]), float(f[3]), float(f[4]), float(f[5]), int(f[6])]
            for f in read_swc_fields(path)]


def _field(v):
    if isinstance(v, str):
        return v
    if isinstance(v, int):
        return "%d" % v
    return "%.4f" % v


def write_swc(path, nodes, comment):
    """Writes a comment line and one line per node: text fields as they are,
    integers in decimal, other numbers with four decimals."""
    with open(path, "w") as fh:
        fh.write("# %s\n" % comment)
        for f in nodes:
            fh.write(" ".join(_field(v) for v in f) + "\n")


def relinked(nodes, keep):
    """The nodes with keep[i] true, in their order, each hung on its nearest
    kept ancestor; -1 when the climb leaves the tree (a root, a missing parent
    number) or goes round a cycle. A repeated number means its last node, as
    the readers index it. The parent keeps the node's field type."""
    at = {int(f[0]): i for i, f in enumerate(nodes)}
    out = []
    for i, f in enumerate(nodes):
        if not keep[i]:
            continue
        p, guard = int(f[6]), 0
        while p != -1 and p in at and not keep[at[p]] and guard <= len(nodes):
            p, guard = int(nodes[at[p]][6]), guard + 1
        if p not in at or not keep[at[p]]:
            p = -1
        g = list(f)
        g[6] = str(p) if isinstance(f[6], str) else p
        out.append(g)
    return out


def thinned(nodes, target):
    """Every k-th node (and every root) so that about target nodes remain."""
    step = max(1, int(math.ceil(len(nodes) / float(target))))
    keep = [i % step == 0 or int(f[6]) == -1 for i, f in enumerate(nodes)]
    return relinked(nodes, keep)


def evenly_spaced(nodes, count):
    """count nodes (at most all) evenly spaced in file order, relinked."""
    total = len(nodes)
    keep = [False] * total
    for k in range(min(count, total)):
        keep[k * total // count] = True
    return relinked(nodes, keep)


def densified(nodes, target):
    """The tree with points inserted along its parent links, about target
    nodes in all: every link is cut into ceil(length / step) pieces of equal
    length, with one step for the whole tree. Inserted nodes take the next
    free numbers, the child's type, and radii interpolated between the link's
    ends; the original nodes keep their fields and hang on the last piece."""
    at = {int(f[0]): i for i, f in enumerate(nodes)}
    pts = [(float(f[2]), float(f[3]), float(f[4])) for f in nodes]
    links = []
    for i, f in enumerate(nodes):
        p = int(f[6])
        links.append(math.dist(pts[i], pts[at[p]]) if p in at and at[p] != i else 0.0)

    def count(step):
        return len(nodes) + sum(max(0, int(math.ceil(l / step)) - 1) for l in links if l > 0)

    if target <= len(nodes) or not any(l > 0 for l in links):
        return [list(f) for f in nodes]
    lo, hi = 1e-12, max(links)
    for _ in range(100):
        mid = math.sqrt(lo * hi)
        if count(mid) > target:
            lo = mid
        else:
            hi = mid
    step = hi
    next_number = max(int(f[0]) for f in nodes) + 1
    out = []
    for i, f in enumerate(nodes):
        p, l = int(f[6]), links[i]
        pieces = int(math.ceil(l / step)) if l > 0 else 1
        parent = p
        if pieces > 1:
            a, b = pts[at[p]], pts[i]
            ra, rb = float(nodes[at[p]][5]), float(f[5])
            for k in range(1, pieces):
                t = k / float(pieces)
                out.append([next_number, int(f[1]), a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]),
                            a[2] + t * (b[2] - a[2]), ra + t * (rb - ra), parent])
                parent = next_number
                next_number += 1
        g = list(f)
        g[6] = str(parent) if isinstance(f[6], str) else parent
        out.append(g)
    return out
