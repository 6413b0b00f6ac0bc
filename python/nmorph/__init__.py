"""Neuron morphology trees from Python: SWC files, twig pruning, resampling,
principal-axis alignment and registration, over the same libraries as the
command-line programs.

A tree is an (n, 7) float64 array, one row per node in file order, with the
columns of ``COLUMNS``. Anything with those columns by name (a dict of
columns, a data frame, a NumPy structured array) is accepted as well.
Registration and transforms also take an (n, 3) array of x, y, z.

The picture functions return a ``Picture``, which a notebook shows inline
and ``Picture.save`` writes.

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

# The version of the programs and their reports, set once in CMake.
__version__ = _nmorph.__version__

__all__ = ["COLUMNS", "Registration", "RegistrationWarning", "SwcFinding", "SwcCheck", "read_swc", "write_swc",
           "check_swc", "prune_twigs", "resample", "pca_align", "normalize", "register", "apply_transform",
           "Picture", "draw_trees", "draw_pruning", "draw_registration"]

COLUMNS = ("id", "type", "x", "y", "z", "radius", "parent")

# The pre-processing program's resampling step when none is given.
DEFAULT_STEP = _nmorph.DEFAULT_STEP

# The share of the diameter below which the programs prune a terminal branch
# when none is given.
DEFAULT_THRESHOLD = 0.05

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

    - ``readable``: False when the file could not be opened
    - ``nodes``, ``lines``, ``errors``, ``notes``: counts, as swccheck's summary line gives them
    - ``findings``: list of ``SwcFinding``, by line, the file as a whole first
    - ``summary``: swccheck's summary line for the file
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


def _share(threshold):
    """The pruning share as a float; the library refuses one outside 0 <= share < 1."""
    try:
        return float(threshold)
    except (TypeError, ValueError):
        raise ValueError("threshold must be a number: a share of the diameter from 0 up to, not including, 1")


def prune_twigs(nodes, threshold=DEFAULT_THRESHOLD, verbose=False):
    """Deletes the terminal branches shorter than ``threshold`` times the tree's diameter.

    ``threshold`` is a share, 0 <= threshold < 1 (default 0.05, the pruning
    program's 5 %; 0 keeps every branch): a branch exactly that long stays.
    5 % deletes whole arbors of bushy trees, such as the terminal arbors of
    insect neurons; try 0.01 or 0 there. Returns ``(kept, diameter)``: the
    kept rows, unchanged and in order, and the diameter estimate. Raises
    ``ValueError`` for another threshold.
    """
    return _nmorph.prune_twigs(_node_table(nodes), _share(threshold), verbose)


def resample(nodes, step, verbose=False):
    """Resamples every unbranched stretch at ``step`` (> 0) units of path length.

    The result is numbered 1..n, every node of type 2.
    """
    return _nmorph.resample(_node_table(nodes), float(step), verbose)


def pca_align(nodes, keep_handedness=False, verbose=False):
    """Centres the nodes and rotates them onto their principal axes (x the longest).

    The principal-axis frame may be a mirror image of the input (the axes'
    signs are the eigen-solver's). With ``keep_handedness`` the third axis
    of such a frame is negated, so that the result is a rotation of the
    input: left and right stay apart.
    """
    return _nmorph.pca_align(_node_table(nodes), bool(keep_handedness), verbose)


def normalize(nodes, step=DEFAULT_STEP, threshold=DEFAULT_THRESHOLD, keep_handedness=False, verbose=False):
    """Prunes, resamples at ``step`` and aligns, as the pre-processing program does.

    ``threshold`` and ``keep_handedness`` as for ``prune_twigs`` and
    ``pca_align`` (the program's ``--threshold`` and ``--keep-handedness``).
    """
    return _nmorph.normalize(_node_table(nodes), float(step), _share(threshold), bool(keep_handedness), verbose)


class RegistrationWarning(UserWarning):
    """A registration whose verdict is not good."""


class Registration(_Record):
    """What ``register`` found.

    Attributes:

    - ``matrix``: (4, 4) float64, the transform from the moving set's frame to the
      fixed one's: a point p moves to ``matrix @ [*p, 1]``
    - ``moved``: (n, 3) float64, every moving point in the fixed frame
    - ``matches``: (k, 2) int64, the final correspondence as row indices (fixed, moving),
      sorted, over both trees' cable samples: with the refinement each
      sampled node and its nearest node of the other tree, without it
      each sampled moving node and the fixed node nearest to it along the
      fixed cable (pairs beyond 2.5 median distances cut)
    - ``residuals``: (k,) float64, each pair's distance after the transform
    - ``seed``: the seed of the RANSAC search
    - ``verdict``: "good", "doubtful" or "failed"
    - ``reasons``: list of str, one sentence per check of the verdict, each saying
      whether it passed; ``reason`` the main one ("" when good)
    - ``report``: dict, the registration program's report of the run (counts per
      stage, the matrix and its reading, residuals, score and verdict,
      refinement, times, messages), without its file names
    """

    __slots__ = ("matrix", "moved", "matches", "residuals", "seed", "report", "verdict", "reasons", "reason", "hint",
                 "similarity")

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
        self.hint = score.get("hint") or ""
        similarity = score.get("similarity")
        self.similarity = similarity["value"] if similarity else None

    def __repr__(self):
        return "<Registration of %d moving points, %d pairs, verdict %s>" % (
            len(self.moved), len(self.matches), self.report["score"]["verdict"])


def register(fixed, moving, refine=True, model="affine", max_points=None, mirror=False, seed=None,
             verbose=False, exact=False, threads=None, local=False):
    """Registers ``moving`` onto ``fixed``, as the registration program does.

    ``fixed`` and ``moving`` are node tables or (n, 3) arrays of x, y, z, at
    least 5 points each. A node table's coordinates are taken as floats, as
    from a file; an (n, 3) array at full precision. ``refine`` adds the
    trimmed-ICP refinement (the program's ``-r``). ``model`` is "affine",
    "similarity" or "rigid"; ``mirror`` lets the last two mirror;
    ``max_points`` matches larger sets on a sample of that many points; with
    ``refine`` sets of more than 3000 points are matched on samples of 800 unless ``exact``.
    ``local`` (with ``refine``) refines from the sets as given only, for sets
    that share a frame: no global search and no turn over 45 degrees.
    ``seed`` seeds the RANSAC search (None: the clock; the seed used is in
    the result): with the same seed the matrix equals, bit for bit, the one
    the program writes with ``--transform``. ``threads`` (1 to 1024) limits
    the matching's worker threads; None takes ``MORPH_THREADS`` when it holds
    a count, as the programs do, else every core. The results are the same
    whatever the count.

    Returns a ``Registration``; a verdict other than good issues a
    ``RegistrationWarning`` (``warnings.warn``) naming it and its main
    reason, and nothing is written to any file descriptor. Raises ``ValueError``, with the library's
    message, when the sets cannot be registered (too few points, NaN or
    infinite coordinates, all points in one place, no transform found) or
    a whole-number argument is out of its range, ``TypeError`` when one is
    no whole number, and ``MemoryError`` when the matching does not fit in
    memory.
    """
    matrix, moved, matches, residuals, used_seed, report_text = _nmorph.register(
        _point_table(fixed), _point_table(moving), bool(refine), model, max_points, bool(mirror), seed,
        verbose, bool(exact), threads, bool(local))
    report = json.loads(report_text)
    for key in _RUN_ONLY_REPORT_FIELDS:
        report.pop(key, None)
    for side in ("fixed", "moving"):
        report["inputs"][side].pop("file", None)
        report["inputs"][side].pop("sha256", None)
    result = Registration(matrix, moved, matches, residuals, used_seed, report)
    if result.verdict != "good":
        warnings.warn("verdict: %s: %s; try %s" % (result.verdict, result.reason, result.hint), RegistrationWarning,
                      stacklevel=2)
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


class Picture:
    """A picture of trees: ``data``, the bytes of a PNG or SVG file, and
    ``format``, "png" or "svg".

    A notebook (Jupyter, IPython) shows it inline; ``save(path)`` writes it.
    """

    __slots__ = ("data", "format")

    def __init__(self, data, format):
        self.data = data
        self.format = format

    def _repr_png_(self):
        return self.data if self.format == "png" else None

    def _repr_svg_(self):
        return self.data.decode("utf-8") if self.format == "svg" else None

    def save(self, path):
        """Writes the picture to ``path`` whole, or not at all (a temporary
        file next to it, renamed over it once written). Raises ``OSError``."""
        path = os.fspath(path)
        folder = os.path.dirname(os.path.abspath(path))
        temporary = os.path.join(folder, ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
        try:
            with open(temporary, "wb") as f:
                f.write(self.data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise

    def __repr__(self):
        return "<Picture %s, %d bytes>" % (self.format, len(self.data))


def draw_trees(*trees, names=None, by_type=False, radius=False, views="all", width=1200, format="png"):
    """Draws node tables overlaid in three projections at one scale, as the
    tree viewer does; returns a ``Picture``.

    ``names`` label the legend (default "tree 1", "tree 2", ...);
    ``by_type`` colours by node type instead of by tree; ``radius`` draws
    lines as wide as the node radii; ``views`` is "xy", "xz", "yz" or "all";
    ``width`` in pixels (200 to 20000); ``format`` "png" or "svg". Raises
    ``ValueError`` for another value.
    """
    if names is None:
        names = ["tree %d" % (i + 1) for i in range(len(trees))]
    if len(names) != len(trees):
        raise ValueError("%d names for %d trees" % (len(names), len(trees)))
    tables = [(str(n), _node_table(t)) for n, t in zip(names, trees)]
    return Picture(_nmorph.draw_trees(tables, bool(by_type), bool(radius), views, int(width), format), format)


def draw_pruning(nodes, threshold=DEFAULT_THRESHOLD, name="tree", views="all", width=1200, format="png"):
    """Prunes ``nodes`` as ``prune_twigs`` does and draws the result, the kept
    tree black and the deleted twigs red, as the pruning program's
    ``--picture`` does; returns a ``Picture``."""
    table = _node_table(nodes)
    kept, _ = prune_twigs(table, threshold)
    return Picture(_nmorph.draw_pruning(str(name), table, kept, views, int(width), format), format)


def draw_registration(fixed, moving, registration, names=("fixed", "moving"), views="all", width=1200,
                      format="png"):
    """Draws a ``Registration`` of the node table ``moving`` onto ``fixed`` as
    the registration program's ``--picture`` does: the fixed tree, the
    moving tree as read, the moved tree, the matched pairs where they can be
    seen, the verdict and the similarity; returns a ``Picture``."""
    verdict = "verdict: " + registration.verdict
    if registration.reason:
        verdict += " (%s)" % registration.reason
    similarity = "" if registration.similarity is None else "similarity %.2f" % registration.similarity
    return Picture(_nmorph.draw_registration(
        "%s" % names[0], _node_table(fixed), "%s" % names[1], _node_table(moving), registration.moved,
        registration.matches, verdict, similarity, views, int(width), format), format)
