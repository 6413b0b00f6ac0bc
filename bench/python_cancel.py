#!/usr/bin/env python3
"""python_cancel.py --pair DIR [--call register|exact|read|resample|normalize]
                    [--delays S,S,...] [--python PATH]

How soon a Ctrl-C stops a call of the nmorph module: for each delay a fresh
interpreter reads DIR/fixed.swc and DIR/moving.swc (a pair of make_pair.py),
starts the call, sends itself SIGINT that many seconds into it and prints how
long after the signal the KeyboardInterrupt came (or that the call finished
first). The module is taken from PYTHONPATH (build/python of a build).
"""
import argparse
import subprocess
import sys

CALLS = {
    "register": "nmorph.register(fixed, moving, refine=True, seed=1)",
    "exact": "nmorph.register(fixed, moving, refine=False, seed=1, exact=True)",
    "read": "nmorph.read_swc(fixed_path)",
    "resample": "nmorph.resample(fixed, 0.5)",
    "normalize": "nmorph.normalize(fixed)",
}

SCRIPT = """
import os, signal, sys, threading, time, warnings
import nmorph
warnings.simplefilter("ignore")
fixed_path = os.path.join(%(pair)r, "fixed.swc")
fixed = nmorph.read_swc(fixed_path)[0]
moving = nmorph.read_swc(os.path.join(%(pair)r, "moving.swc"))[0]
sent = []
def interrupt():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
timer = threading.Timer(%(delay)r, interrupt)
timer.daemon = True
started = time.monotonic()
timer.start()
try:
    %(call)s
    print("finished after %%.2f s" %% (time.monotonic() - started))
except KeyboardInterrupt:
    print("KeyboardInterrupt %%.2f s after the signal" %% (time.monotonic() - sent[0]))
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pair", required=True)
    ap.add_argument("--call", choices=sorted(CALLS), default="register")
    ap.add_argument("--delays", default="1,2,3,5,8,11")
    ap.add_argument("--python", default=sys.executable)
    a = ap.parse_args()
    for delay in [float(d) for d in a.delays.split(",")]:
        script = SCRIPT % {"pair": a.pair, "delay": delay, "call": CALLS[a.call]}
        done = subprocess.run([a.python, "-c", script], capture_output=True, text=True)
        print("%s, signal %.2f s into the call: %s" % (a.call, delay, (done.stdout or done.stderr).strip()))


if __name__ == "__main__":
    main()
