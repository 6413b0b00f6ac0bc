"""Neuron morphology trees from Python: SWC files, twig pruning, resampling,
principal-axis alignment and registration, over the same libraries as the
command-line programs.

A tree is an (n, 7) float64 array, one row per node in file order, with the
columns of ``COLUMNS``. Anything with those columns by name (a dict of
columns, a data frame, a NumPy structured array) is accepted as well.
Registration and transforms also take an (n, 3) array of x, y, z.

Every function runs without the GIL. The libraries' progress text is kept
away from the process's output; ``verbose=True`` sends it to ``sys.stdout``
and ``sys.stderr``. A refused input raises ``ValueError``, running out of
memory ``MemoryError``, a file that cannot be written ``OSError``.
"""

import json
import os
import warnings

import numpy as np

from . import _nmorph

__all__ = ["COLUMNS", "Registration", "RegistrationWarning", "SwcFinding", "SwcCheck", "read_swc", "write_swc",
           "check_swc", "prune_twigs", "resample", "pca_align", "normalize", "register", "apply_transform"]

COLUMNS = ("id", "type", "x", "y", "z", "radius", "parent")

# The pre-processing program's resampling step when none is given.
DEFAULT_STEP = 2.0

POINT_COLUMNS = ("x", "y", "z")

# Report fields of the registration program that say nothing about a call.
_RUN_ONLY_REPORT_FIELDS = ("program", "outputs", "exit_status")


class _Record:
    """A result whose fields are its class's ``__slots__``, given in that order."""

    __slots__ = ()

    def __init__(self, *values):
        if len(values) != len(self.__slots__):
            raise TypeError("%s takes %d values" % (type(self).__name__, len(self.__slots__)))
        for name, value in zip(self.__slots__, values):
            setattr(self, name, value)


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


def _point_table(points):
    """A node table, or the (n, 3) array of x, y, z when named columns hold only those."""
    names = getattr(getattr(points, "dtype", None), "names", None)
    if names is None and hasattr(points, "keys") and not isinstance(points, np.ndarray):
        names = tuple(points.keys())
    if names is None or all(c in names for c in COLUMNS):
        return _node_table(points)
    missing = [c for c in POINT_COLUMNS if c not in names]
    if missing:
        raise ValueError("the table has no column " + ", ".join(repr(c) for c in missing)
                         + "; it needs " + ", ".join(POINT_COLUMNS) + " or all of " + ", ".join(COLUMNS))
    columns = [np.asarray(points[c], dtype=np.float64).reshape(-1) for c in POINT_COLUMNS]
    return np.column_stack(columns) if columns[0].size else np.empty((0, len(POINT_COLUMNS)))


def read_swc(path, verbose=False, with_name=False):
    """Reads an SWC or ESWC file.

    Returns ``(nodes, comments)``: the (n, 7) node array and the comments of
    the file's header lines (a ``#comment`` line's text, a provenance line's
    text), in order; with ``with_name``, ``(nodes, comments, name)``, the
    name being the ``#name`` line's text or the file name without its
    extension, as bytes. ``write_swc(path, nodes, comments, name)`` then
    writes what the transform program writes. Raises ``ValueError`` when the
    file cannot be opened or its name holds a NUL.
    """
    got = _nmorph.read_swc(os.fsencode(path), bool(with_name), verbose)
    if with_name:
        return got[0], got[1], os.fsdecode(got[2])
    return got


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
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    return _nmorph.write_swc(os.fsencode(path), _node_table(nodes), list(comments), name, layout, verbose)


class SwcFinding(_Record):
    """One finding of ``check_swc``: ``kind`` "error" (the tools will misread
    the file) or "note" (legal but unusual), a short stable ``code``, the
    1-based ``line`` (0 for the file as a whole) and a one-sentence ``message``."""

    __slots__ = ("kind", "code", "line", "message")

    def __repr__(self):
        return "SwcFinding(%r, %r, %d, %r)" % (self.kind, self.code, self.line, self.message)


class SwcCheck(_Record):
    """What ``check_swc`` found in one file.

    Attributes:
        readable  False when the file could not be opened
        nodes, lines, errors, notes  counts, as swccheck's summary line gives them
        findings  list of ``SwcFinding``, by line, the file as a whole first
        summary   swccheck's summary line for the file
    """

    __slots__ = ("readable", "nodes", "lines", "errors", "notes", "findings", "summary")

    def __repr__(self):
        return "<SwcCheck %s>" % self.summary


def check_swc(path):
    """Checks an SWC file as swccheck does; returns an ``SwcCheck``.

    Raises ``ValueError`` when the name holds a NUL.
    """
    readable, nodes, lines, errors, notes, findings, summary = _nmorph.check_swc(os.fsencode(path))
    return SwcCheck(readable, nodes, lines, errors, notes, [SwcFinding(*f) for f in findings],
                    summary.decode("utf-8", "replace"))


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


class RegistrationWarning(UserWarning):
    """A registration whose verdict is not good."""


class Registration(_Record):
    """What ``register`` found.

    Attributes:
        matrix     (4, 4) float64, the transform from the moving set's frame to the
                   fixed one's: a point p moves to ``matrix @ [*p, 1]``
        moved      (n, 3) float64, every moving point in the fixed frame
        matches    (k, 2) int64, the final correspondence as row indices (fixed, moving),
                   sorted, over both trees' cable samples: with the refinement each
                   sampled node and its nearest node of the other tree, without it
                   each sampled moving node and the fixed node nearest to it along the
                   fixed cable (pairs beyond 2.5 median distances cut)
        residuals  (k,) float64, each pair's distance after the transform
        seed       the seed of the RANSAC search
        verdict    "good", "doubtful" or "failed"
        reasons    list of str, one sentence per check of the verdict, each saying
                   whether it passed; ``reason`` the main one ("" when good)
        report     dict, the registration program's report of the run (counts per
                   stage, the matrix and its reading, residuals, score and verdict,
                   refinement, times, messages), without its file names
    """

    __slots__ = ("matrix", "moved", "matches", "residuals", "seed", "report", "verdict", "reasons", "reason")

    def __init__(self, matrix, moved, matches, residuals, seed, report):
        self.matrix = matrix
        self.moved = moved
        self.matches = matches
        self.residuals = residuals
        self.seed = seed
        self.report = report
        score = report["score"]
        self.verdict = score["verdict"]
        self.reasons = list(score.get("reasons", []))
        self.reason = score.get("reason") or ""

    def __repr__(self):
        return "<Registration of %d moving points, %d pairs, verdict %s>" % (
            len(self.moved), len(self.matches), self.report["score"]["verdict"])


def register(fixed, moving, refine=True, model="affine", max_points=None, mirror=False, seed=None,
             verbose=False, exact=False, local=False):
    """Registers ``moving`` onto ``fixed``, as the registration program does.

    ``fixed`` and ``moving`` are node tables or (n, 3) arrays of x, y, z, at
    least 5 points each. A node table's coordinates are taken as floats, as
    from a file; an (n, 3) array at full precision. ``refine`` adds the
    trimmed-ICP refinement (the program's ``-r``). ``model`` is "affine",
    "similarity" or "rigid"; ``mirror`` lets the last two mirror;
    ``max_points`` matches larger sets on a sample of that many points; with
    ``refine`` sets of more than 3000 points are sampled so unless ``exact``.
    ``local`` (with ``refine``) refines from the sets as given only, for sets
    that share a frame: no global search and no turn over 45 degrees.
    ``seed`` seeds the RANSAC search (None: the clock; the seed used is in
    the result): with the same seed the matrix equals, bit for bit, the one
    the program writes with ``--transform``.

    Returns a ``Registration``; a verdict other than good issues a
    ``RegistrationWarning`` (``warnings.warn``) naming it and its main
    reason, and nothing is written to any file descriptor. Raises ``ValueError``, with the library's
    message, when the sets cannot be registered (too few points, NaN or
    infinite coordinates, all points in one place, no transform found) and
    ``MemoryError`` when the matching does not fit in memory.
    """
    matrix, moved, matches, residuals, used_seed, report_text = _nmorph.register(
        _point_table(fixed), _point_table(moving), bool(refine), model, max_points, bool(mirror), seed,
        verbose, bool(exact), bool(local))
    report = json.loads(report_text)
    for key in _RUN_ONLY_REPORT_FIELDS:
        report.pop(key, None)
    for side in ("fixed", "moving"):
        report["inputs"][side].pop("file", None)
        report["inputs"][side].pop("sha256", None)
    result = Registration(matrix, moved, matches, residuals, used_seed, report)
    if result.verdict != "good":
        warnings.warn("verdict: %s: %s" % (result.verdict, result.reason), RegistrationWarning, stacklevel=2)
    return result


def apply_transform(points, matrix, inverse=False):
    """Moves points by a 4 x 4 affine transform (last row 0 0 0 1), or by its inverse.

    ``points`` is an (n, 3) array of x, y, z, moved at full precision, or a
    node table, moved as the transform program moves a tree (coordinates
    rounded to float, a result beyond the float range refused). Returns the
    same kind of table. Raises ``ValueError`` for another matrix or, with
    ``inverse``, a singular one.
    """
    return _nmorph.apply_transform(_point_table(points), np.asarray(matrix, dtype=np.float64), bool(inverse))
