"""The module's calls against the programs' refusals and reports, its file
names as open() takes them, and Ctrl-C during a long call."""

import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import nmorph

DATA = os.environ["NMORPH_TEST_DATA"]
ARBORNORM = os.environ["ARBORNORM_EXE"]
SWCCHECK = os.environ["SWCCHECK_EXE"]

TREE = np.array([
    [1, 1, 0, 0, 0, 1, -1],
    [2, 3, 10, 0, 0, 0.5, 1],
    [3, 3, 20, 5, 0, 0.5, 2],
    [4, 3, 30, 0, 2, 0.5, 3],
], dtype=np.float64)


@pytest.mark.parametrize("call", [
    lambda d: nmorph.write_swc(os.path.join(d, "victim.txt\0.swc"), TREE),
    lambda d: nmorph.write_swc(os.fsencode(os.path.join(d, "victim.txt")) + b"\0.swc", TREE, layout="plain"),
    lambda d: nmorph.write_swc(os.path.join(d, "out.swc"), TREE, name="cell\0x"),
    lambda d: nmorph.write_swc(os.path.join(d, "out.swc"), TREE, comments=["a\0b"]),
    lambda d: nmorph.read_swc(os.path.join(d, "victim.txt\0.swc")),
    lambda d: nmorph.check_swc(os.path.join(d, "victim.txt\0.swc")),
])
def test_a_nul_in_a_name_is_refused_as_open_refuses_it(tmp_path, call):
    victim = tmp_path / "victim.txt"
    victim.write_text("kept\n")
    with pytest.raises(ValueError, match="null|NUL"):
        call(str(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        open(str(victim) + "\0.swc")
    assert victim.read_text() == "kept\n"
    assert sorted(os.listdir(tmp_path)) == ["victim.txt"]


@pytest.mark.parametrize("call", [nmorph.normalize, nmorph.resample, nmorph.pca_align])
@pytest.mark.parametrize("value", [np.nan, np.inf])
def test_a_position_arbornorm_refuses_is_refused(tmp_path, call, value):
    nodes = TREE.copy()
    nodes[2, 3] = value
    if np.isnan(value):
        # A file has no way to say infinite: its reader takes "inf" as 0.
        source = tmp_path / "in.swc"
        nmorph.write_swc(source, nodes, layout="plain")
        done = subprocess.run([ARBORNORM, "-i", str(source), "-o", str(tmp_path / "out.swc")], capture_output=True,
                              text=True)
        assert done.returncode == 2
        assert "a node position is NaN or infinite; nothing is written." in done.stderr
    args = (nodes, 1.0) if call is not nmorph.pca_align else (nodes,)
    with pytest.raises(ValueError, match=r"^ERROR: nodes: a node position is NaN or infinite; nothing is written.$"):
        call(*args)


def swccheck_lines(path):
    done = subprocess.run([SWCCHECK, path], capture_output=True)
    return done.stdout.decode("utf-8", "replace").splitlines()


@pytest.mark.parametrize("name", ["swccheck/nul_byte.swc", "swccheck/carriage_returns_only.swc",
                                  "swccheck/utf8_byte_order_mark.swc", "real/demo_inline_comments.swc",
                                  "swc/crlf_line_ends.swc", "no/such.swc"])
def test_check_swc_finds_what_swccheck_prints(name):
    path = os.path.join(DATA, name)
    got = nmorph.check_swc(path)
    lines = swccheck_lines(path)
    assert got.summary == lines[-1]
    assert got.readable == os.path.exists(path)
    if not got.readable:
        return
    assert [(f.kind, f.code) for f in got.findings] == [
        (line.split(": ")[1], line.rsplit("[", 1)[1].rstrip("]")) for line in lines[:-1]]
    for finding, line in zip(got.findings, lines):
        assert finding.message in line
        assert (":%d: " % finding.line in line) == (finding.line > 0)
    assert got.errors == sum(f.kind == "error" for f in got.findings)
    assert got.notes == sum(f.kind == "note" for f in got.findings)


def test_ctrl_c_stops_a_long_registration_within_a_second():
    script = textwrap.dedent("""
        import os, signal, threading, time
        import numpy as np
        import nmorph
        rng = np.random.default_rng(1)
        fixed = rng.normal(size=(4000, 3))
        moving = fixed @ np.array([[0.9, 0.1, 0], [-0.1, 0.9, 0], [0, 0, 1.1]]) + 3
        sent = []
        def interrupt():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(0.5, interrupt).start()
        try:
            # Every point matched: seconds, where the default samples take less than the timer.
            nmorph.register(fixed, moving, seed=1, exact=True)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted %.3f" % (time.monotonic() - sent[0]))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    words = done.stdout.split()
    assert words[0] == "interrupted", done.stdout + done.stderr
    assert float(words[1]) < 1.0



# A branching random tree of about 150,000 nodes and its affine copy: its
# registration spends seconds in the search, where the checks are sparsest.
LARGE_PAIR = """
    import os, signal, sys, threading, time
    import numpy as np
    import nmorph
    rng = np.random.default_rng(2)
    n, chain = 400000, 50  # the call outlasts the later timer
    parents = np.arange(-1, n - 1)
    starts = np.arange(chain, n, chain)
    parents[starts] = (rng.random(starts.size) * starts).astype(int)
    steps = rng.normal(size=(n, 3))
    xyz = np.zeros((n, 3))
    for i in range(1, n):
        xyz[i] = xyz[parents[i]] + steps[i]
    fixed = np.column_stack([np.arange(1, n + 1), np.full(n, 3), xyz, np.ones(n), parents + 1])
    fixed[0, 6] = -1
    moving = fixed.copy()
    moving[:, 2:5] = xyz @ np.array([[0.9, 0.2, 0], [-0.2, 0.9, 0.1], [0, 0.1, 1.1]]) + 30
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
"""


@pytest.mark.skipif("NMORPH_SANITIZED" in os.environ, reason="the sanitizers make the call too slow to time")
@pytest.mark.parametrize("delay", [1.0, 2.0])
def test_ctrl_c_stops_a_large_registration_in_any_phase(delay):
    # Well within half a second on an idle machine (docs/benchmarks.md); the
    # margin is for a loaded one.
    script = textwrap.dedent(LARGE_PAIR) + textwrap.dedent("""
        timer = threading.Timer(%r, interrupt)
        timer.daemon = True
        started = time.monotonic()
        timer.start()
        try:
            nmorph.register(fixed, moving, seed=1)
            print("finished %%.3f" %% (time.monotonic() - started))
        except KeyboardInterrupt:
            print("interrupted %%.3f" %% (time.monotonic() - sent[0]))
    """ % delay)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    words = done.stdout.split()
    assert words[0] == "interrupted", done.stdout + done.stderr
    assert float(words[1]) < 1.5


@pytest.mark.skipif("NMORPH_SANITIZED" in os.environ, reason="the sanitizers make the call too slow to time")
def test_ctrl_c_in_the_main_thread_ends_a_call_in_another_thread():
    # The main thread ends on the KeyboardInterrupt; the interpreter would
    # wait for the worker's call to finish, which is cancelled instead.
    script = textwrap.dedent(LARGE_PAIR) + textwrap.dedent("""
        def work():
            try:
                nmorph.register(fixed, moving, seed=1)
                print("finished", flush=True)
            except KeyboardInterrupt:
                print("interrupted %.3f" % (time.monotonic() - sent[0]), flush=True)
        worker = threading.Thread(target=work)
        worker.start()
        time.sleep(1.5)
        interrupt()
        worker.join()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    words = done.stdout.split()
    assert words[0] == "interrupted", done.stdout + done.stderr
    assert float(words[1]) < 1.5
    assert done.returncode != 0

def test_the_default_step_is_the_programs():
    # One default, stated in the library: normalize without a step is
    # normalize at the program's step.
    assert nmorph.DEFAULT_STEP == 2.0
    tree = np.array([[1, 1, 0, 0, 0, 1, -1], [2, 3, 5, 0, 0, 1, 1], [3, 3, 9, 1, 0, 1, 2], [4, 3, 4, 6, 1, 1, 2]],
                    dtype=float)
    np.testing.assert_array_equal(nmorph.normalize(tree), nmorph.normalize(tree, 2.0))
