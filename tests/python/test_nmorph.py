"""The nmorph package against the command-line programs of the same build."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import nmorph

DATA = os.environ["NMORPH_TEST_DATA"]
TWIGTRIM = os.environ["TWIGTRIM_EXE"]
ARBORNORM = os.environ["ARBORNORM_EXE"]

REAL_TREES = [
    "real/demo_inline_comments.swc",
    "real/neocortex_rat_c010398b.swc",
    "real/pyramidal_rat_ca1_a.swc",
    "real/flywire_fly_unsorted.swc",
    "real/tiny_three_point_soma.swc",
    "swc/crlf_line_ends.swc",
]

# A root, a long branch and a 1-unit twig that pruning removes.
SMALL_TREE = np.array([
    [1, 1, 0, 0, 0, 1, -1],
    [2, 3, 10, 0, 0, 0.5, 1],
    [3, 3, 20, 0, 0, 0.5, 2],
    [4, 3, 30, 0, 0, 0.5, 3],
    [5, 3, 10, 1, 0, 0.25, 2],
    [6, 3, 30, 10, 0, 0.5, 4],
    [7, 3, 30, -10, 0, 0.5, 4],
], dtype=np.float64)


def data_file(name):
    return os.path.join(DATA, name)


def run(*args):
    return subprocess.run(args, capture_output=True, check=True, text=True)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("name", REAL_TREES)
def test_prune_twigs_writes_what_twigtrim_writes(tmp_path, name):
    expected = tmp_path / "twigtrim.swc"
    got = tmp_path / "nmorph.swc"
    printed = run(TWIGTRIM, "-i", data_file(name), "-o", str(expected)).stdout
    nodes, _ = nmorph.read_swc(data_file(name))
    kept, diameter = nmorph.prune_twigs(nodes)
    nmorph.write_swc(got, kept, layout="plain")
    assert read_bytes(got) == read_bytes(expected)
    assert "diameter=%.3f\n" % diameter in printed


@pytest.mark.parametrize("name", REAL_TREES)
@pytest.mark.parametrize("step", [None, "1.5", "7"])
def test_normalize_writes_what_arbornorm_writes(tmp_path, name, step):
    expected = tmp_path / "arbornorm.swc"
    got = tmp_path / "nmorph.swc"
    options = ["-s", step] if step else []
    run(ARBORNORM, "-i", data_file(name), "-o", str(expected), *options)
    nodes, _ = nmorph.read_swc(data_file(name))
    out = nmorph.normalize(nodes, float(step)) if step else nmorph.normalize(nodes)
    nmorph.write_swc(got, out, layout="plain")
    assert read_bytes(got) == read_bytes(expected)


@pytest.mark.parametrize("name", ["real/flywire_fly_unsorted.swc", "real/neocortex_rat_c010398b.swc"])
@pytest.mark.parametrize("options", [("--threshold", "0.01"), ("--threshold", "0"), ("--keep-handedness",),
                                     ("--threshold", "0.2", "--keep-handedness")])
def test_threshold_and_handedness_write_what_the_programs_write(tmp_path, name, options):
    nodes, _ = nmorph.read_swc(data_file(name))
    threshold = float(options[1]) if options[0] == "--threshold" else nmorph.DEFAULT_THRESHOLD
    keep = "--keep-handedness" in options
    run(ARBORNORM, "-i", data_file(name), "-o", str(tmp_path / "arbornorm.swc"), *options)
    nmorph.write_swc(tmp_path / "nmorph.swc", nmorph.normalize(nodes, threshold=threshold, keep_handedness=keep),
                     layout="plain")
    assert read_bytes(tmp_path / "nmorph.swc") == read_bytes(tmp_path / "arbornorm.swc")
    if options[0] == "--threshold":
        run(TWIGTRIM, "-i", data_file(name), "-o", str(tmp_path / "twigtrim.swc"), *options[:2])
        nmorph.write_swc(tmp_path / "pruned.swc", nmorph.prune_twigs(nodes, threshold)[0], layout="plain")
        assert read_bytes(tmp_path / "pruned.swc") == read_bytes(tmp_path / "twigtrim.swc")


def test_threshold_default_and_handedness_on_a_small_tree():
    nodes, _ = nmorph.read_swc(data_file("real/flywire_fly_unsorted.swc"))
    assert np.array_equal(nmorph.prune_twigs(nodes, 0.05)[0], nmorph.prune_twigs(nodes)[0])
    assert np.array_equal(nmorph.prune_twigs(nodes, 0)[0], nodes)
    # The 1-unit twig of SMALL_TREE is 2.5 % of its diameter of 40.
    assert len(nmorph.prune_twigs(SMALL_TREE, 0.025)[0]) == len(SMALL_TREE)
    assert len(nmorph.prune_twigs(SMALL_TREE, 0.0251)[0]) == len(SMALL_TREE) - 1
    aligned = nmorph.pca_align(SMALL_TREE)
    kept = nmorph.pca_align(SMALL_TREE, keep_handedness=True)
    assert np.array_equal(aligned[:, :4], kept[:, :4])
    assert np.array_equal(np.abs(aligned[:, 4]), np.abs(kept[:, 4]))

    def handedness(xyz):
        return np.sign(np.linalg.det(np.array([xyz[i] - xyz[0] for i in (1, 5, 6)])))

    points = SMALL_TREE.copy()
    points[:, 4] = [0, 1, -2, 3, 1, -1, 2]  # out of the plane, so that handedness shows
    assert handedness(nmorph.pca_align(points, keep_handedness=True)[:, 2:5]) == handedness(points[:, 2:5])


def test_stages_compose_to_normalize():
    nodes, _ = nmorph.read_swc(data_file("real/pyramidal_rat_ca1_a.swc"))
    kept, _ = nmorph.prune_twigs(nodes)
    staged = nmorph.pca_align(nmorph.resample(kept, 3.0))
    assert np.array_equal(staged, nmorph.normalize(nodes, 3.0))


def test_stage_results_on_a_small_tree():
    kept, diameter = nmorph.prune_twigs(SMALL_TREE)
    assert diameter == pytest.approx(40.0)
    assert kept[:, 0].tolist() == [1, 2, 3, 4, 6, 7]
    assert np.array_equal(kept, SMALL_TREE[[0, 1, 2, 3, 5, 6]])

    # A chain of 0, 1 and 2.5 along x at step 1: the root is replaced too.
    chain = np.array([[1, 1, 0, 0, 0, 1, -1], [2, 1, 1, 0, 0, 1, 1], [3, 1, 2.5, 0, 0, 1, 2]])
    assert nmorph.resample(chain, 1).tolist() == [
        [1, 2, 2.5, 0, 0, 1, 2], [2, 2, 1.5, 0, 0, 1, 3], [3, 2, 0.5, 0, 0, 1, -1]]

    line = np.array([[i + 1, 1, 0, i, 0, 1, i] for i in range(4)], dtype=float)
    line[0, 6] = -1
    aligned = nmorph.pca_align(line)
    assert np.allclose(np.abs(aligned[:, 2]), [1.5, 0.5, 0.5, 1.5])
    assert np.array_equal(aligned[:, [0, 1, 5, 6]], line[:, [0, 1, 5, 6]])


def test_read_swc_values_and_the_tree_layout(tmp_path):
    source = tmp_path / "in.swc"
    source.write_text("#name cell\n#comment first\n#comment kept\n1 1 0.5 -2 3 1.25 -1\n2 3 1e3 0 0 0.1 1\n")
    nodes, comments = nmorph.read_swc(source)
    assert nodes.dtype == np.float64 and nodes.shape == (2, 7)
    assert nodes[0].tolist() == [1, 1, 0.5, -2, 3, 1.25, -1]
    # Values are the reader's floats.
    assert nodes[1, 5] == float(np.float32(0.1))
    # Every header comment, in order (the tree reader keeps only the last).
    assert comments == ["first", "kept"]

    out = tmp_path / "out.swc"
    nmorph.write_swc(out, nodes, comments=["one", "two"], name="cell")
    assert out.read_text() == (
        "#name cell\n#comment one two\n##n,type,x,y,z,radius,parent\n"
        "1 1 0.500 -2.000 3.000 1.250 -1\n2 3 1000.000 0.000 0.000 0.100 1\n")
    again, comments = nmorph.read_swc(out)
    assert np.array_equal(again, nodes) and comments == ["one two"]

    empty = tmp_path / "empty.swc"
    empty.write_text("# nothing but a comment\n")
    nodes, comments = nmorph.read_swc(str(empty).encode())
    assert nodes.shape == (0, 7) and comments == ["nothing but a comment"]


def bad_nodes(row):
    nodes = SMALL_TREE.copy()
    nodes[1] = row
    return nodes


@pytest.mark.parametrize("call, message", [
    (lambda: nmorph.prune_twigs(np.zeros(7)), r"\(n, 7\) array .* got shape \(7,\)"),
    (lambda: nmorph.prune_twigs(np.zeros((3, 6))), r"got shape \(3, 6\)"),
    (lambda: nmorph.prune_twigs(np.zeros((2, 7, 1))), r"got shape \(2, 7, 1\)"),
    (lambda: nmorph.prune_twigs(bad_nodes([1.5, 3, 0, 0, 0, 1, 1])), r"nodes\[1, 0\] \(id\) is 1.5"),
    (lambda: nmorph.prune_twigs(bad_nodes([2, 3, 0, 0, 0, 1, np.nan])), r"\(parent\) is nan"),
    (lambda: nmorph.prune_twigs(bad_nodes([2, 2.0**31, 0, 0, 0, 1, 1])), r"\(type\) is 2147483648.0"),
    (lambda: nmorph.resample(SMALL_TREE, 0), r"^Illegal step size. It must>0.$"),
    (lambda: nmorph.resample(SMALL_TREE, -1), r"^Illegal step size"),
    (lambda: nmorph.normalize(SMALL_TREE, float("nan")), r"^Illegal step size"),
    (lambda: nmorph.resample(SMALL_TREE, 1e-12), r"step size 1e-12 is too small for this tree"),
    (lambda: nmorph.normalize(SMALL_TREE, 1e-12), r"step size 1e-12 is too small for this tree"),
    (lambda: nmorph.prune_twigs(SMALL_TREE, 1), r"^ERROR: the pruning threshold 1 is not a share"),
    (lambda: nmorph.prune_twigs(SMALL_TREE, -0.5), r"pruning threshold -0.5 is not a share"),
    (lambda: nmorph.normalize(SMALL_TREE, threshold=float("nan")), r"pruning threshold nan is not a share"),
    (lambda: nmorph.prune_twigs(SMALL_TREE, "abc"), r"threshold must be a number"),
    (lambda: nmorph.read_swc("/no/such/dir/cell.swc"), r"^open file \[/no/such/dir/cell.swc\] failed!$"),
    (lambda: nmorph.write_swc("", SMALL_TREE), r"no file name"),
    (lambda: nmorph.write_swc("x.swc", SMALL_TREE, layout="eswc"), r"layout must be"),
    (lambda: nmorph.write_swc("x.swc", SMALL_TREE, comments=["c"], layout="plain"), r"no name or comment"),
    (lambda: nmorph.prune_twigs({"id": [1], "x": [0]}), r"no column 'type', 'y', 'z', 'radius', 'parent'"),
])
def test_refused_inputs_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_line_beyond_the_cap_is_refused(tmp_path):
    path = tmp_path / "long.swc"
    path.write_bytes(b"1 1 0 0 0 1 -1\n" + b" " * (1 << 20) + b"x\n")
    with pytest.raises(ValueError, match=r"line 2 is longer than 1048576 bytes"):
        nmorph.read_swc(str(path))


@pytest.mark.parametrize("layout, message", [
    ("tree", "^Could not open the file to save the neuron.$"),
    ("plain", "^ERROR: /no/such/dir/out.swc: failed to open file to write!$"),
])
def test_unwritable_file_raises_os_error(layout, message):
    with pytest.raises(OSError, match=message):
        nmorph.write_swc("/no/such/dir/out.swc", SMALL_TREE, layout=layout)


@pytest.mark.parametrize("convert", [
    lambda a: a.astype(np.int64),
    lambda a: a.astype(np.float32),
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],  # a strided view
    lambda a: a.tolist(),
])
def test_any_real_dtype_or_memory_order(convert):
    nodes = np.round(SMALL_TREE)  # exact in every dtype above
    assert np.array_equal(nmorph.prune_twigs(convert(nodes))[0], nmorph.prune_twigs(nodes)[0])


def test_text_is_no_node_table():
    with pytest.raises(TypeError):
        nmorph.pca_align([["a"] * 7])


def test_empty_table():
    kept, diameter = nmorph.prune_twigs(np.empty((0, 7)))
    assert kept.shape == (0, 7) and diameter == -1.0
    assert nmorph.normalize(np.empty((0, 7), dtype=np.int32)).shape == (0, 7)


def test_node_table_by_column_names():
    # A data frame's columns in another order, with an extra column.
    columns = {name: SMALL_TREE[:, i] for i, name in enumerate(nmorph.COLUMNS)}
    frame = {"label": np.arange(7), **dict(reversed(list(columns.items())))}
    expected = nmorph.prune_twigs(SMALL_TREE)[0]
    assert np.array_equal(nmorph.prune_twigs(frame)[0], expected)

    record = np.zeros(7, dtype=[("parent", "i8"), ("id", "i4"), ("type", "i2")]
                      + [(c, "f8") for c in ("x", "y", "z", "radius")])
    for name in nmorph.COLUMNS:
        record[name] = columns[name]
    assert np.array_equal(nmorph.prune_twigs(record)[0], expected)


def test_library_text_only_when_verbose(capfd):
    nodes, _ = nmorph.read_swc(data_file("real/neocortex_rat_c010398b.swc"))
    nmorph.normalize(nodes)
    with pytest.raises(ValueError):
        nmorph.read_swc("/no/such/file.swc")
    assert capfd.readouterr() == ("", "")

    nmorph.normalize(nodes, verbose=True)
    out, err = capfd.readouterr()
    assert out.startswith("Pruning short branches\ndiameter=")
    assert out.endswith("Aligning PCA axis\nsize=%d\nPCA done\n" % len(nmorph.normalize(nodes)))
    with pytest.raises(ValueError):
        nmorph.read_swc("/no/such/file.swc", verbose=True)
    assert capfd.readouterr().out == "open file [/no/such/file.swc] failed!\n"


def test_verbose_text_goes_to_python_streams(capsys, monkeypatch):
    import io
    out, err = io.StringIO(), io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    nmorph.prune_twigs(SMALL_TREE, verbose=True)
    assert out.getvalue() == "diameter=40.000\n" and err.getvalue() == ""


def test_threads_give_the_sequential_results():
    nodes, _ = nmorph.read_swc(data_file("real/pyramidal_rat_ca1_a.swc"))
    steps = [1.0, 1.5, 2.0, 2.5]
    expected = [nmorph.normalize(nodes, s) for s in steps]
    results = [None] * len(steps)

    def work(i):
        results[i] = nmorph.normalize(nodes, steps[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(steps))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, e) for r, e in zip(results, expected))


@pytest.mark.skipif("NMORPH_SANITIZED" in os.environ,
                    reason="the sanitizer's own allocator gives up under an address-space limit")
def test_resampling_beyond_the_memory_limit_is_refused_as_arbornorm_refuses_it():
    # 1e8 resampled points do not fit under a 2 GB address-space limit: refused
    # before any of them is allocated, with the pre-processing program's limit.
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import nmorph
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        tree = np.array([[1, 1, 0, 0, 0, 1, -1], [2, 1, 1e6, 0, 0, 1, 1]])
        try:
            nmorph.resample(tree, 0.01)
        except ValueError as e:
            print(e)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert "step size 0.01 is too small for this tree" in done.stdout, done.stderr
    assert "this machine can hold" in done.stdout


def test_version_is_the_programs_version():
    assert nmorph.__version__ == run(TWIGTRIM, "--version").stdout.split()[-1]
    assert nmorph.__version__.count(".") == 2
