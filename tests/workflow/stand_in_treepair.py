#!/usr/bin/env python3
"""A stand-in for treepair's batch interface, for testing the workflow's
mechanics (one job per tree, the summary, resuming, Slurm) without the
registration. It takes the same command lines and writes the same file names:

    stand_in_treepair.py -t TEMPLATE -s IN.swc -o OUT.swc --transform T.txt --report R.json [OPTIONS]
    stand_in_treepair.py --summarize LIST -t TEMPLATE -d OUTDIR
    stand_in_treepair.py --batch LIST -t TEMPLATE -d OUTDIR [OPTIONS]

A single run copies the tree's node lines to OUT.swc, writes the identity
matrix and a report; a tree without any node line fails with exit status 2
and a report that says so. Reports carry a "seconds" field that differs
between runs, as real ones do.
"""
import csv
import json
import os
import sys
import time

IDENTITY = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
SUMMARY_FIELDS = ["name", "status", "exit_status", "nodes", "seconds", "seed", "message"]


def write_whole(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def node_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line for line in f if line.strip() and not line.lstrip().startswith("#")]
    return [line for line in lines if len(line.split()) >= 7]


def register(template, moving, output, transform, report, options):
    started = time.monotonic()
    seed = os.environ.get("TREEPAIR_SEED", "")
    result = {"template": template, "moving": moving, "options": options, "seed": seed}
    try:
        nodes = node_lines(moving)
    except OSError as e:
        nodes, message = [], f"{moving}: {e.strerror}"
    else:
        message = "" if nodes else f"{moving}: no node could be read"
    status = 0 if nodes else 2
    if status == 0:
        write_whole(output, "".join(nodes))
        write_whole(transform, IDENTITY)
    result.update(status="ok" if status == 0 else "failed", exit_status=status, nodes=len(nodes),
                  message=message, seconds=time.monotonic() - started + time.time() % 1e-3)
    write_whole(report, json.dumps(result, indent=2, sort_keys=True) + "\n")
    return status


def list_trees(source):
    if os.path.isdir(source):
        return sorted(os.path.join(source, n) for n in os.listdir(source) if n.endswith(".swc"))
    with open(source, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def tree_name(path):
    return os.path.basename(path)[: -len(".swc")]


def moving_trees(source, template):
    return [p for p in list_trees(source) if os.path.realpath(p) != os.path.realpath(template)]


def summarize(source, template, outdir):
    rows = []
    for path in moving_trees(source, template):
        with open(os.path.join(outdir, tree_name(path) + ".json"), encoding="utf-8") as f:
            report = json.load(f)
        rows.append({"name": tree_name(path), **{k: report[k] for k in SUMMARY_FIELDS[1:]}})
    tmp = os.path.join(outdir, "summary.csv.tmp")
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        writer = csv.DictWriter(f, SUMMARY_FIELDS)
        writer.writeheader()
        writer.writerows(rows)
    os.replace(tmp, os.path.join(outdir, "summary.csv"))
    return max([r["exit_status"] for r in rows], default=0)


def take(args, flag):
    i = args.index(flag)
    value = args[i + 1]
    del args[i : i + 2]
    return value


def main(argv):
    args = list(argv)
    try:
        template = take(args, "-t")
        if "--summarize" in args:
            return summarize(take(args, "--summarize"), template, take(args, "-d"))
        if "--batch" in args:
            source, outdir = take(args, "--batch"), take(args, "-d")
            # Refined unless told otherwise, as the real batch.
            args = [a for a in args if a != "--no-refine"] if "--no-refine" in args else ["-r"] + args
            os.makedirs(outdir, exist_ok=True)
            for path in moving_trees(source, template):
                base = os.path.join(outdir, tree_name(path))
                register(template, path, base + ".swc", base + ".transform.txt", base + ".json", args)
            return summarize(source, template, outdir)
        moving, output = take(args, "-s"), take(args, "-o")
        transform, report = take(args, "--transform"), take(args, "--report")
    except (ValueError, IndexError):
        print("ERROR: stand-in treepair: missing option", file=sys.stderr)
        return 1
    return register(template, moving, output, transform, report, args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
