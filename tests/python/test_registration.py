"""nmorph.register and nmorph.apply_transform against treepair and treexform."""

import csv
import io
import json
import os
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import nmorph

DATA = os.environ["NMORPH_TEST_DATA"]
TREEPAIR = os.environ["TREEPAIR_EXE"]
TREEXFORM = os.environ["TREEXFORM_EXE"]

FIXED = "treepair/refine_case_fixed.swc"
MOVING = "treepair/refine_case_moving.swc"

# (fixed, moving, seed): the moving set smaller, then larger (the engine
# swaps the sets), then a whole real tree.
PAIRS = [
    (FIXED, MOVING, 1),
    (MOVING, FIXED, 5),
    ("real/neocortex_rat_c010398b.swc", MOVING, 3),
]

# Report fields that differ between two runs of the same registration.
TIMES = "seconds"


def data_file(name):
    return os.path.join(DATA, name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def tree_name(name):
    # The tree writer's #name line: the file's base name without extension.
    return os.path.splitext(os.path.basename(name))[0]


def treepair(tmp_path, fixed, moving, seed, refine):
    """Runs treepair with every output; returns its files and standard output."""
    out = {k: tmp_path / ("treepair." + k) for k in ("swc", "txt", "json", "csv")}
    args = [TREEPAIR, "-t", data_file(fixed), "-s", data_file(moving), "-o", str(out["swc"]),
            "--transform", str(out["txt"]), "--report", str(out["json"]), "--matches", str(out["csv"])]
    if refine:
        args.append("-r")
    env = dict(os.environ, TREEPAIR_SEED=str(seed))
    done = subprocess.run(args, capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    return out, done.stdout


def without_times(report):
    return {k: v for k, v in report.items() if k != TIMES}


def cli_report_as_module_gives_it(report):
    """The program's report without the fields about files (names, digests) and the process."""
    report = without_times(report)
    for key in ("program", "outputs", "exit_status"):
        del report[key]
    for side in ("fixed", "moving"):
        del report["inputs"][side]["file"]
        del report["inputs"][side]["sha256"]
    return report


def read_tree(name):
    return nmorph.read_swc(data_file(name))[0]


@pytest.mark.parametrize("refine", [True, False])
@pytest.mark.parametrize("fixed, moving, seed", PAIRS)
def test_register_gives_what_treepair_writes(tmp_path, fixed, moving, seed, refine):
    out, _ = treepair(tmp_path, fixed, moving, seed, refine)
    fixed_nodes, moving_nodes = read_tree(fixed), read_tree(moving)
    got = nmorph.register(fixed_nodes, moving_nodes, refine=refine, seed=seed)

    # %.17g reads back exactly.
    expected_matrix = np.loadtxt(out["txt"])
    assert got.matrix.dtype == np.float64 and got.matrix.shape == (4, 4)
    assert got.matrix.tobytes() == expected_matrix.tobytes()
    assert got.seed == seed

    moved_tree = moving_nodes.copy()
    moved_tree[:, 2:5] = got.moved
    written = tmp_path / "nmorph.swc"
    nmorph.write_swc(written, moved_tree, name=tree_name(moving))
    assert read_bytes(written) == read_bytes(out["swc"])

    with open(out["csv"], newline="") as f:
        rows = list(csv.DictReader(f))
    ids_fixed, ids_moving = fixed_nodes[:, 0].astype(int), moving_nodes[:, 0].astype(int)
    assert [(int(r["fixed_id"]), int(r["moving_id"])) for r in rows] == [
        (ids_fixed[i], ids_moving[j]) for i, j in got.matches]
    assert got.residuals.tolist() == [float(r["distance"]) for r in rows]

    with open(out["json"]) as f:
        expected_report = json.load(f)
    assert without_times(got.report) == cli_report_as_module_gives_it(expected_report)
    assert got.report["matrix"] == got.matrix.tolist()


def test_coordinates_and_named_columns_register_as_the_node_table():
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    from_nodes = nmorph.register(fixed, moving, seed=2)
    from_points = nmorph.register(fixed[:, 2:5], moving[:, 2:5], seed=2)
    assert from_points.matrix.tobytes() == from_nodes.matrix.tobytes()
    assert np.array_equal(from_points.moved, from_nodes.moved)
    # Coordinates have no edges: their pairs are scored in their own units.
    assert from_points.report["score"]["unit"] == 1
    assert from_nodes.report["score"]["unit"] > 1

    # A data frame's columns, by name and in another order, with another column.
    frame = {"label": moving[:, 1], **{name: moving[:, 2 + "xyz".index(name)] for name in "zxy"}}
    from_frame = nmorph.register(fixed[:, 2:5], frame, seed=2)
    assert from_frame.matrix.tobytes() == from_points.matrix.tobytes()
    assert np.array_equal(from_frame.matches, from_points.matches)


def test_register_result_shapes_and_unrefined_default():
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    got = nmorph.register(fixed, moving, seed=1)
    assert got.moved.shape == (len(moving), 3)
    assert got.matches.dtype == np.int64 and got.matches.shape == (len(got.residuals), 2)
    assert (got.matches[:, 0] < len(fixed)).all() and (got.matches[:, 1] < len(moving)).all()
    # Refinement is on unless asked off.
    assert got.report["options"]["refine"] and got.report["refine"]["ran"]
    assert not nmorph.register(fixed, moving, refine=False, seed=1).report["options"]["refine"]
    assert "verdict good" in repr(got)


def test_the_result_carries_the_verdict_and_a_doubt_is_a_warning():
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        good = nmorph.register(fixed, moving, seed=1)
    assert (good.verdict, good.reason) == ("good", "")
    assert good.reasons and all(r.endswith(": passed") for r in good.reasons)

    other = read_tree("real/pyramidal_rat_ca1_a.swc")
    with pytest.warns(nmorph.RegistrationWarning, match="^verdict: (doubtful|failed): ") as caught:
        wrong = nmorph.register(fixed, other, seed=1)
    assert wrong.verdict != "good" and wrong.reason in str(caught[0].message)
    assert any(r == wrong.reason + ": failed" for r in wrong.reasons)
    # Two answers: what to try, and how alike the trees are.
    assert good.hint == "" and wrong.hint and ("; try " + wrong.hint) in str(caught[0].message)
    assert 0 <= wrong.similarity < 0.44 < good.similarity <= 1


def test_the_verdict_is_the_same_in_any_unit():
    fixed, moving = read_tree(FIXED)[:, 2:5], read_tree(MOVING)[:, 2:5]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        results = [nmorph.register(fixed * k, moving * k, seed=1) for k in (1e-30, 1, 1e30)]
    assert {r.verdict for r in results} == {"good"}
    assert max(r.similarity for r in results) - min(r.similarity for r in results) < 1e-12
    # A tree onto itself leaves distances of rounding noise only: no tail over a zero median.
    same = nmorph.register(fixed, fixed, seed=1, model="rigid")
    assert same.verdict == "good" and same.similarity == pytest.approx(1)


def test_without_a_seed_the_seed_drawn_is_reported(monkeypatch):
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    # The module takes no settings from the environment: only the programs do.
    monkeypatch.setenv("TREEPAIR_SEED", "not a seed")
    got = nmorph.register(fixed, moving)
    assert got.report["seed"] == got.seed
    assert got.matrix.tobytes() == nmorph.register(fixed, moving, seed=got.seed).matrix.tobytes()
    assert nmorph.register(fixed, moving, seed=8).seed == 8


@pytest.mark.parametrize("options", [
    {"model": "similarity"},
    {"model": "rigid", "mirror": True},
    {"max_points": 100},
    {"local": True},
])
def test_model_and_sample_options_reach_the_library(options):
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    try:
        got = nmorph.register(fixed, moving, seed=1, **options)
    except ValueError as e:
        # An engine without them refuses them by name.
        assert str(e).startswith("ERROR: only the affine model on every point")
        return
    for name, value in options.items():
        assert got.report["options"][name] == value


def points_with(row, value, n=6):
    points = np.array([[i, i * i % 5, i % 3] for i in range(n)], dtype=float)
    points[row] = value
    return points


FIVE = points_with(0, [0, 0, 0], 5)


@pytest.mark.parametrize("fixed, moving, kwargs, message", [
    (FIVE[:4], FIVE, {}, r"^ERROR: Input array/arrays should have more than 4 points!$"),
    (FIVE, np.empty((0, 3)), {}, r"more than 4 points"),
    (points_with(2, [np.nan, 0, 0]), FIVE, {},
     r"^ERROR: point set A cannot be normalized: point 2 has a NaN or infinite coordinate \(nan, 0, 0\)!$"),
    (FIVE, points_with(3, [0, np.inf, 0]), {}, r"cannot be normalized: point 3 has a NaN or infinite coordinate"),
    # Finite, but beyond what the normalization's squares hold, each way.
    (FIVE * 1e300, FIVE, {}, r"a coordinate of 4e\+300 lies too far out \(the points must lie within 7.741e\+153 "),
    (FIVE, FIVE * 1e-300, {}, r"^ERROR: point set B cannot be normalized: its points lie within 2e-300 of their "
                              r"centre, too close together \(at least 1.49167e-154 is needed\)!$"),
    (np.ones((6, 3)), FIVE, {}, r"^ERROR: all points of point set A coincide: there is no shape to match!$"),
    (FIVE, np.zeros((5, 4)), {}, r"^moving must be an \(n, 7\) node array or an \(n, 3\) array .* \(5, 4\)$"),
    (FIVE.ravel(), FIVE, {}, r"^fixed must be .* got shape \(15,\)$"),
    (FIVE, FIVE, {"model": "projective"}, r"^model must be \"affine\", \"similarity\" or \"rigid\""),
    (FIVE, FIVE, {"max_points": 0}, r"^max_points must be None or a whole number from 5 to"),
    # The limits of treepair --max-points.
    (FIVE, FIVE, {"max_points": 4}, r"^max_points must be None or a whole number from 5 to 2147483647, not 4$"),
    (FIVE, FIVE, {"max_points": 2**31}, r"^max_points must be .* not 2147483648$"),
    (FIVE, FIVE, {"max_points": 2**63}, r"^max_points must be .* to 2147483647, not 9223372036854775808$"),
    (FIVE, FIVE, {"seed": 2**64}, r"^seed must be .* to 4294967295, not 18446744073709551616$"),
    (FIVE, FIVE, {"threads": 0}, r"^threads must be None or a whole number from 1 to 1024, not 0$"),
    (FIVE, FIVE, {"threads": 1025}, r"^threads must be .* not 1025$"),
    (FIVE, FIVE, {"max_points": 10, "exact": True}, r"^exact and max_points cannot be given together$"),
    (FIVE, FIVE, {"local": True, "refine": False}, r"^local refines: it needs refine=True$"),
    (FIVE, FIVE, {"seed": -1}, r"^seed must be None or a whole number from 0 to 4294967295, not -1$"),
    (FIVE, FIVE, {"seed": 2**32}, r"^seed must be"),
    (FIVE, {"x": [1], "y": [2]}, {}, r"no column 'z'; it needs x, y, z"),
])
def test_refused_registrations_raise_value_error(fixed, moving, kwargs, message):
    with pytest.raises(ValueError, match=message):
        nmorph.register(fixed, moving, **kwargs)


# A whole-number argument that is no whole number is a TypeError, whatever
# its value; one out of range a ValueError (above).
@pytest.mark.parametrize("kwargs", [
    {"max_points": 5.0}, {"max_points": "100"}, {"max_points": True},
    {"seed": 1.5}, {"seed": "1"},
    {"threads": 2.0}, {"threads": "2"}, {"threads": False},
])
def test_arguments_of_the_wrong_type_raise_type_error(kwargs):
    name = next(iter(kwargs))
    with pytest.raises(TypeError, match=r"^%s must be None or a whole number from \d+ to \d+, not \w+$" % name):
        nmorph.register(FIVE, FIVE, **kwargs)


def peak_threads_while(call):
    """The most threads the process had while call() ran in another thread."""
    peak, done = [0], threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], len(os.listdir("/proc/self/task")))
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        call()
    finally:
        done.set()
        watcher.join()
    return peak[0]


@pytest.mark.skipif((os.cpu_count() or 1) < 4, reason="needs 4 cores to tell the counts apart")
def test_threads_limits_the_matching_and_keeps_its_results(monkeypatch):
    points = np.random.default_rng(3).random((1500, 3)) * 100
    moved = points @ np.array([[0.9, 0.2, 0], [-0.2, 0.9, 0], [0, 0, 1.1]]) + 5
    base = len(os.listdir("/proc/self/task")) + 1  # and the watcher
    results = {}
    for threads in (1, 4):
        peaks = []
        # A loaded machine may hide the short parallel steps from one watch.
        for _ in range(3):
            peaks.append(peak_threads_while(lambda: results.__setitem__(
                threads, nmorph.register(points, moved, refine=False, seed=2, threads=threads))))
            if threads == 1 or peaks[-1] > base + 1:
                break
        # The call's own worker, and no more with one thread.
        assert (max(peaks) <= base + 1) if threads == 1 else (max(peaks) > base + 1), peaks
    # MORPH_THREADS is the default, as for the programs.
    monkeypatch.setenv("MORPH_THREADS", "1")
    assert peak_threads_while(lambda: nmorph.register(points, moved, refine=False, seed=2)) <= base + 1
    assert np.array_equal(results[1].matrix, results[4].matrix)


# Coordinates at the ends of the double range: each call answers or raises,
# and says nothing on any file descriptor (the principal axes' solver did).
@pytest.mark.parametrize("scale", [1e100, 1e-300, 1e30, 1e-30])
def test_extreme_coordinates_print_nothing(capfd, scale):
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nmorph.RegistrationWarning)
        for refine in (True, False):
            try:
                nmorph.register(fixed[:, 2:5] * scale, moving[:, 2:5] * scale, seed=1, refine=refine)
            except ValueError:
                pass
    assert capfd.readouterr() == ("", "")


def test_matching_beyond_memory_raises_memory_error():
    # The matching's matrices for 200,000 points each would need terabytes.
    points = np.random.default_rng(1).random((200000, 3))
    with pytest.raises(MemoryError, match=r"^ERROR: matching trees of 200000 and 200000 nodes"):
        nmorph.register(points, points, exact=True)
    with pytest.raises(MemoryError, match=r"^ERROR: matching trees of 200000 and 200000 nodes"):
        nmorph.register(points, points, refine=False)


def test_registration_text_only_when_verbose(tmp_path, capfd, monkeypatch):
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    nmorph.register(fixed, moving, seed=1, refine=False)
    with pytest.raises(ValueError):
        nmorph.register(FIVE[:4], FIVE)
    assert capfd.readouterr() == ("", "")

    _, printed = treepair(tmp_path, FIXED, MOVING, 1, False)
    out, err = io.StringIO(), io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    nmorph.register(fixed, moving, seed=1, refine=False, verbose=True)
    # The program's progress without its reading and writing lines.
    assert out.getvalue() and out.getvalue() in printed and err.getvalue() == ""
    with pytest.raises(ValueError):
        nmorph.register(FIVE[:4], FIVE, verbose=True)
    assert err.getvalue().endswith("ERROR: corrset() return false! \n")
    monkeypatch.undo()
    assert capfd.readouterr() == ("", "")


def test_registrations_in_threads_give_the_sequential_results():
    trees = {name: read_tree(name) for name in (FIXED, MOVING, PAIRS[2][0])}
    calls = [(PAIRS[2][0], MOVING, 3, True), (MOVING, FIXED, 5, True), (FIXED, MOVING, 1, False)] * 2
    registrations = [lambda c=c: nmorph.register(trees[c[0]], trees[c[1]], seed=c[2], refine=c[3]) for c in calls]
    expected = [r() for r in registrations]
    results = [None] * len(calls)
    start = threading.Barrier(len(calls))

    def work(i):
        start.wait()
        results[i] = registrations[i]()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert got.matrix.tobytes() == want.matrix.tobytes()
        assert got.moved.tobytes() == want.moved.tobytes()
        assert np.array_equal(got.matches, want.matches)
        assert without_times(got.report) == without_times(want.report)


def test_the_gil_is_free_while_registering():
    fixed, moving = read_tree(PAIRS[2][0]), read_tree(MOVING)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        before = len(ticks)
        nmorph.register(fixed, moving, seed=3)
        during = len(ticks) - before
    finally:
        done.set()
        ticker.join()
    assert during > 5


def transform_file(tmp_path, matrix):
    path = tmp_path / "m.txt"
    path.write_text("".join(" ".join("%.17g" % v for v in row) + "\n" for row in matrix))
    return path


# A rotation with scales and shear, far from the identity, and a mirror.
MATRIX = np.array([[0.3, -0.8, 0.1, 12.5], [0.9, 0.25, -0.4, -7.0], [0.05, 0.5, 1.3, 101.0], [0, 0, 0, 1]])
MIRROR = np.diag([-1.0, 1.0, 1.0, 1.0])


@pytest.mark.parametrize("matrix", [MATRIX, MIRROR])
@pytest.mark.parametrize("inverse", [False, True])
@pytest.mark.parametrize("name", [MOVING, "real/pyramidal_rat_ca1_a.swc"])
def test_apply_transform_writes_what_treexform_writes(tmp_path, name, inverse, matrix):
    expected = tmp_path / "treexform.swc"
    args = [TREEXFORM, "-m", str(transform_file(tmp_path, matrix)), "-i", data_file(name), "-o", str(expected)]
    subprocess.run(args + (["--inverse"] if inverse else []), capture_output=True, check=True)
    nodes, comments, tree = nmorph.read_swc(data_file(name), with_name=True)
    assert tree == tree_name(name)
    moved = nmorph.apply_transform(nodes, matrix, inverse=inverse)
    assert moved.shape == nodes.shape
    assert np.array_equal(moved[:, [0, 1, 5, 6]], nodes[:, [0, 1, 5, 6]])
    got = tmp_path / "nmorph.swc"
    nmorph.write_swc(got, moved, comments, tree)
    assert read_bytes(got) == read_bytes(expected)


def test_apply_transform_to_coordinates_at_full_precision():
    points = np.random.default_rng(4).normal(scale=1e3, size=(50, 3))
    points[7] = points[3]  # a duplicate
    moved = nmorph.apply_transform(points, MATRIX)
    # Each row's four products summed from left to right, nothing fused.
    x, y, z = points.T
    expected = np.column_stack([MATRIX[r, 0] * x + MATRIX[r, 1] * y + MATRIX[r, 2] * z + MATRIX[r, 3] * 1.0
                                for r in range(3)])
    assert moved.tobytes() == expected.tobytes()
    assert np.allclose(nmorph.apply_transform(moved, MATRIX, inverse=True), points, rtol=0, atol=1e-9)
    assert nmorph.apply_transform(np.empty((0, 3)), MATRIX).shape == (0, 3)
    assert np.array_equal(nmorph.apply_transform(points, np.eye(4).tolist(), inverse=True), points)
    # A NaN point stays NaN and leaves the others alone.
    points[0, 1] = np.nan
    moved_nan = nmorph.apply_transform(points, MATRIX)
    assert np.isnan(moved_nan[0]).all() and np.array_equal(moved_nan[1:], moved[1:])


def test_apply_transform_by_the_registered_matrix_moves_as_registration_did():
    fixed, moving = read_tree(FIXED), read_tree(MOVING)
    got = nmorph.register(fixed, moving, seed=1)
    assert np.array_equal(nmorph.apply_transform(moving[:, 2:5], got.matrix), got.moved)


@pytest.mark.parametrize("points, matrix, kwargs, message", [
    (FIVE, np.eye(3), {}, r"^matrix must be a 4 x 4 array$"),
    (FIVE, np.eye(4).ravel(), {}, r"^matrix must be a 4 x 4 array$"),
    (FIVE, np.where(np.eye(4) == 1, np.nan, 0), {}, r"^matrix\[0, 0\] is not a finite number$"),
    (FIVE, np.vstack([np.eye(4)[:3], [0, 0, 1, 1]]), {}, r"^the last row of matrix must be 0 0 0 1"),
    (FIVE, np.diag([1.0, 0.0, 1.0, 1.0]), {"inverse": True}, r"^the matrix is singular and has no inverse$"),
    (np.zeros((2, 5)), np.eye(4), {}, r"^points must be an \(n, 7\) node array or an \(n, 3\) array"),
    (read_tree(MOVING), np.diag([1e38, 1e38, 1e38, 1.0]), {}, r"^a moved coordinate is beyond the float range$"),
])
def test_refused_transforms_raise_value_error(points, matrix, kwargs, message):
    with pytest.raises(ValueError, match=message):
        nmorph.apply_transform(points, matrix, **kwargs)


def test_pictures_show_inline_save_whole_and_match_the_programs(tmp_path):
    fixed_file = data_file("real/neocortex_rat_c010398b.swc")
    moving_file = os.path.join(DATA, "..", "..", "examples", "registration_pair", "moving.swc")
    fixed, _ = nmorph.read_swc(fixed_file)
    moving, _ = nmorph.read_swc(moving_file)

    # The pruning picture is the pruning program's, byte for byte.
    subprocess.run([os.environ["TWIGTRIM_EXE"], "-i", fixed_file, "-o", str(tmp_path / "p.swc"), "--picture",
                    str(tmp_path / "p.png"), "--quiet"], check=True)
    pruned = nmorph.draw_pruning(fixed, name="neocortex_rat_c010398b.swc")
    assert pruned.data == (tmp_path / "p.png").read_bytes()
    assert pruned._repr_png_() == pruned.data and pruned._repr_svg_() is None

    # So is the registration picture, with the same seed.
    subprocess.run([TREEPAIR, "-r", "--seed", "1", "-t", fixed_file, "-s", moving_file, "-o",
                    str(tmp_path / "m.swc"), "--picture", str(tmp_path / "m.png"), "--quiet"], check=True)
    result = nmorph.register(fixed, moving, seed=1)
    drawn = nmorph.draw_registration(fixed, moving, result, names=("neocortex_rat_c010398b.swc", "moving.swc"))
    assert drawn.data == (tmp_path / "m.png").read_bytes()

    svg = nmorph.draw_trees(fixed, moving, format="svg", views="xy", width=400)
    assert svg._repr_png_() is None and svg._repr_svg_().lstrip().startswith("<?xml")
    svg.save(tmp_path / "t.svg")
    assert (tmp_path / "t.svg").read_bytes() == svg.data
    with pytest.raises(OSError):
        svg.save(tmp_path / "no" / "such" / "t.svg")
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".tmp")]


@pytest.mark.parametrize("call, message", [
    (lambda t: nmorph.draw_trees(t, format="jpg"), "format must be png or svg"),
    (lambda t: nmorph.draw_trees(t, views="xx"), "views must be xy, xz, yz or all"),
    (lambda t: nmorph.draw_trees(t, width=10), "width must be 200 to 20000 pixels"),
    (lambda t: nmorph.draw_trees(t, t, names=["a"]), "1 names for 2 trees"),
    (lambda t: nmorph.draw_pruning(t, threshold=1), "pruning threshold 1 is not a share"),
])
def test_picture_values_are_checked(call, message):
    tree, _ = nmorph.read_swc(data_file("real/pyramidal_rat_ca1_a.swc"))
    with pytest.raises(ValueError, match=message):
        call(tree)
