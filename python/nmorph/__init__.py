"""Neuron morphology trees from Python: SWC files, twig pruning, resampling
and principal-axis alignment, over the same libraries as the command-line
programs.

A tree is an (n, 7) float64 array, one row per node in file order, with the
columns of ``COLUMNS``. Anything with those columns by name (a dict of
columns, a data frame, a NumPy structured array) is accepted as well.

Every function runs without the GIL. The libraries' progress text is kept
away from the process's output; ``verbose=True`` sends it to ``sys.stdout``
and ``sys.stderr``. A refused input raises ``ValueError``, running out of
memory ``MemoryError``, a file that cannot be written ``OSError``.
"""

import os

import numpy as np

from . import _nmorph

__all__ = ["COLUMNS", "read_swc", "write_swc", "prune_twigs", "resample", "pca_align", "normalize"]

COLUMNS = ("id", "type", "x", "y", "z", "radius", "parent")

# The pre-processing program's resampling step when none is given.
DEFAULT_STEP = 2.0


def _node_table(nodes):
    """The (n, 7) array of a node table, columns picked by name when it has names."""
    names = getattr(getattr(nodes, "dtype", None), "names", None)
    if names is None and hasattr(nodes, "keys") and not isinstance(nodes, np.ndarray):
        names = tuple(nodes.keys())
    if names is None:
        return nodes
    missing = [c for c in COLUMNS if c not in names]
    if missing:
        raise ValueError("the node table has no column " + ", ".join(repr(c) for c in missing)
                         + "; it needs " + ", ".join(COLUMNS))
    columns = [np.asarray(nodes[c], dtype=np.float64).reshape(-1) for c in COLUMNS]
    return np.column_stack(columns) if columns[0].size else np.empty((0, len(COLUMNS)))


def read_swc(path, verbose=False):
    """Reads an SWC or ESWC file.

    Returns ``(nodes, comments)``: the (n, 7) node array and the file's
    comment line (the reader keeps the last ``#comment`` line) as a list.
    Raises ``ValueError`` when the file cannot be opened.
    """
    return _nmorph.read_swc(os.fsencode(path), verbose)


def write_swc(path, nodes, comments=(), name="", layout="tree", verbose=False):
    """Writes nodes as an SWC file.

    ``layout="tree"`` writes the ``#name`` and ``#comment`` lines (comments
    joined into one) and three decimals, as the registration program does;
    ``layout="plain"`` writes the column header only and two decimals, as
    the pruning and pre-processing programs do. Raises ``OSError`` when the
    file cannot be written.
    """
    if isinstance(comments, (str, bytes)):
        comments = [comments]
    return _nmorph.write_swc(os.fsencode(path), _node_table(nodes), list(comments), name, layout, verbose)


def prune_twigs(nodes, verbose=False):
    """Deletes the terminal branches shorter than 5 % of the tree's diameter.

    Returns ``(kept, diameter)``: the kept rows, unchanged and in order, and
    the diameter estimate.
    """
    return _nmorph.prune_twigs(_node_table(nodes), verbose)


def resample(nodes, step, verbose=False):
    """Resamples every unbranched stretch at ``step`` (> 0) units of path length.

    The result is numbered 1..n, every node of type 2.
    """
    return _nmorph.resample(_node_table(nodes), float(step), verbose)


def pca_align(nodes, verbose=False):
    """Centres the nodes and rotates them onto their principal axes (x the longest)."""
    return _nmorph.pca_align(_node_table(nodes), verbose)


def normalize(nodes, step=DEFAULT_STEP, verbose=False):
    """Prunes, resamples at ``step`` and aligns, as the pre-processing program does."""
    return _nmorph.normalize(_node_table(nodes), float(step), verbose)
