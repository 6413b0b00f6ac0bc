#!/usr/bin/env bash
# Registers a small batch (moved copies of real trees, the template among
# them, and one broken file) twice: with `treepair --batch` and with the
# Snakemake workflow, and checks that both write the same files.
#
#     workflow_test.sh local|slurm REPO TREEPAIR_COMMAND
#
# local: snakemake --cores 4, then a second run that must find nothing to do.
# slurm: the same through workflow/profiles/slurm on a one-node cluster that
# scripts/slurm-local.sh starts for the test and stops after it.
# Exit status 0 pass, 1 fail, 77 skipped (the reason on standard error).
set -uo pipefail

readonly skip_status=77
mode="${1:-}"
repo="${2:-}"
treepair="${3:-}"
if [ -z "$treepair" ] || { [ "$mode" != local ] && [ "$mode" != slurm ]; }; then
    echo "usage: $0 local|slurm REPO TREEPAIR_COMMAND" >&2
    exit 1
fi
# CTest does not show a skipped test's output, so the reason also goes to
# the file MORPH_SKIP_NOTE names, if set, for scripts/test.sh to print.
[ -z "${MORPH_SKIP_NOTE:-}" ] || rm -f "$MORPH_SKIP_NOTE"
skip() {
    echo "$1" >&2
    if [ -n "${MORPH_SKIP_NOTE:-}" ]; then
        mkdir -p "$(dirname "$MORPH_SKIP_NOTE")" && echo "$1" >"$MORPH_SKIP_NOTE"
    fi
    exit "$skip_status"
}
command -v snakemake >/dev/null 2>&1 || skip "SKIP: snakemake not found (bash scripts/install-deps.sh --tests installs it)"

work="$(mktemp -d "${TMPDIR:-/tmp}/workflow-$mode.XXXXXX")"
# The folder stays after a failure or a skip (or with KEEP_WORKFLOW_TEST=1),
# with the logs of every step and of the Slurm daemons.
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ] || [ "${KEEP_WORKFLOW_TEST:-}" = 1 ]; then
        echo "kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
# munged needs the folders above its socket searchable by all.
chmod 755 "$work"
cd "$work" || exit 1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

real="$repo/tests/data/real"
# Small trees keep the three registrations of the batch (and the sanitizer
# build's) within seconds; the template's own moved copy is among them.
python3 "$repo/tests/workflow/make_batch.py" trees "$real/neocortex_rat_c010398b.swc" \
    "$real/neocortex_rat_c010398b.swc" "$real/tiny_three_point_soma.swc" "$real/demo_inline_comments.swc" ||
    fail "could not write the trees"
readonly seed=1

batch_status=0
# shellcheck disable=SC2086
TREEPAIR_SEED=$seed $treepair --batch trees -t trees/template.swc -d batch >batch.log 2>&1 || batch_status=$?
# The broken tree's input cannot be used.
[ "$batch_status" -eq 2 ] || { cat batch.log >&2; fail "treepair --batch exited $batch_status, expected 2"; }

# A registration program whose every run fails, leaving no report; its trees
# are still listed by the batch's code.
{
    echo '#!/bin/sh'
    echo "if [ \"\$1\" = --list-trees ]; then exec $treepair \"\$@\"; fi"
    echo 'exit 1'
} >failing_treepair.sh
chmod +x failing_treepair.sh

snakemake_args=(--snakefile "$repo/workflow/Snakefile" --config template=trees/template.swc trees=trees
    outdir=workflow "treepair=$treepair" "seed=$seed" options=-r)
if [ "$mode" = local ]; then
    snakemake --cores 4 "${snakemake_args[@]}" >snakemake.log 2>&1 ||
        { tail -n 40 snakemake.log >&2; fail "snakemake --cores 4 failed"; }
else
    # CI=true makes snakemake ask Slurm for its jobs' states every second
    # instead of every ten, which keeps the test short. Inside the cluster: the
    # workflow, then one whose every job fails (the program leaves no report),
    # which must end, as a failure, once Slurm reports the jobs failed. Each
    # run is bounded, so that the daemons are stopped before CTest's timeout
    # would kill the lot.
    status=0
    CI=true bash "$repo/scripts/slurm-local.sh" slurm bash -c '
        timeout -k 10 120 snakemake "$@" >snakemake.log 2>&1 || exit 10
        timeout -k 10 60 snakemake "$@" treepair="$PWD/failing_treepair.sh" outdir=failing >failing.log 2>&1 && exit 11
        exit 0' run --profile "$repo/workflow/profiles/slurm" --latency-wait 5 "${snakemake_args[@]}" \
        >slurm.log 2>&1 || status=$?
    [ "$status" -ne "$skip_status" ] || skip "$(grep -A5 '^SKIP:' slurm.log)"
    case "$status" in
    0) ;;
    10) tail -n 40 snakemake.log >&2 && fail "snakemake through Slurm failed" ;;
    11) fail "snakemake through Slurm succeeded though every job failed" ;;
    *) cat slurm.log >&2 && fail "the Slurm run ended with status $status" ;;
    esac
    [ "$(grep -c '^Error in rule register:' failing.log)" -eq 4 ] ||
        { tail -n 40 failing.log >&2; fail "the failing jobs were not reported as failed"; }
    # Nothing of the cluster outlives it: no daemon, no job step.
    for cmdline in /proc/[0-9]*/cmdline; do
        ! tr '\0' ' ' 2>/dev/null <"$cmdline" | grep -qF "$work/slurm" ||
            fail "a process of the cluster is left: $(tr '\0' ' ' <"$cmdline")"
    done
    grep -q "Submitted job .* with external jobid" snakemake.log || fail "no job went through Slurm"
fi

python3 "$repo/tests/workflow/compare_outputs.py" batch workflow || fail "the workflow's files differ from --batch's"
[ ! -e workflow/template.json ] || fail "the template was registered onto itself"
python3 - workflow/summary.csv <<'EOF' || fail "summary.csv does not show the broken tree with its reason"
import csv, sys
rows = {r["name"]: r for r in csv.DictReader(open(sys.argv[1], newline=""))}
broken = rows["broken"]
sys.exit(0 if len(rows) == 4 and broken["status"] not in ("ok", "skipped") and broken["message"] else 1)
EOF

if [ "$mode" = local ]; then
    snakemake --cores 4 "${snakemake_args[@]}" >rerun.log 2>&1 || fail "the second snakemake run failed"
    grep -q "Nothing to be done" rerun.log || { cat rerun.log >&2; fail "the second run did work again"; }
    # Snakemake's later arguments win: another seed redoes every registration.
    snakemake --cores 4 "${snakemake_args[@]}" seed=2 >reseed.log 2>&1 || fail "the run with seed 2 failed"
    [ "$(grep -c '^rule register:' reseed.log)" -eq 4 ] || fail "seed 2 did not redo the 4 registrations"

    # A list file with a comment, a blank line, blanks around a path and paths
    # relative to its own folder names the same trees for both.
    mkdir -p lists
    printf '# two of the trees\n\n../trees/neocortex_rat_c010398b.swc\n  ../trees/tiny_three_point_soma.swc \n' \
        >lists/trees.txt
    status=0
    TREEPAIR_SEED=$seed $treepair --batch lists/trees.txt -t trees/template.swc -d batch_list >batch_list.log 2>&1 ||
        status=$?
    [ "$status" -eq 0 ] || { cat batch_list.log >&2; fail "treepair --batch with a list file exited $status"; }
    snakemake --cores 4 "${snakemake_args[@]}" trees=lists/trees.txt outdir=workflow_list >list.log 2>&1 ||
        { tail -n 40 list.log >&2; fail "snakemake with a list file failed"; }
    [ "$(grep -c '^rule register:' list.log)" -eq 2 ] || fail "the list file did not give 2 registrations"
    python3 "$repo/tests/workflow/compare_outputs.py" batch_list workflow_list ||
        fail "the workflow read the list file otherwise than --batch"

    # Lists refused before any job: each case is a list file and the reason.
    mkdir -p twin workflow/inside
    cp trees/broken.swc twin/
    cp trees/broken.swc workflow/inside/stray.swc
    while IFS='|' read -r list reason; do
        printf '%b' "$list" >refused.txt
        status=0
        snakemake --cores 4 "${snakemake_args[@]}" trees=refused.txt >refused.log 2>&1 || status=$?
        if [ "$status" -eq 0 ] || ! grep -q "$reason" refused.log || grep -q '^rule register:' refused.log; then
            cat refused.log >&2
            fail "list '$list' was not refused with '$reason'"
        fi
    done <<'EOF'
trees/broken.swc\ntwin/broken.swc\n|have the same name broken
trees/broken.swc\nworkflow/inside/stray.swc\n|is in the output folder
EOF

    # Without a seed each tree gets its own, recorded in its report; a second
    # run keeps them and has nothing to do.
    snakemake --cores 4 "${snakemake_args[@]}" seed= outdir=workflow_seeds >seeds.log 2>&1 ||
        { tail -n 40 seeds.log >&2; fail "snakemake without a seed failed"; }
    python3 - workflow_seeds <<'PY' || fail "the trees did not get distinct seeds of their own"
import json, os, sys
folder = sys.argv[1]
kept = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(folder, ".workflow-seeds.tsv")))
seeds = {n: json.load(open(os.path.join(folder, n + ".json")))["seed"] for n in kept}
sys.exit(0 if len(set(seeds.values())) == len(seeds) == 4 and all(str(v) == kept[n] for n, v in seeds.items()) else 1)
PY
    snakemake --cores 4 "${snakemake_args[@]}" seed= outdir=workflow_seeds >seeds_rerun.log 2>&1 ||
        fail "the second run without a seed failed"
    grep -q "Nothing to be done" seeds_rerun.log || { cat seeds_rerun.log >&2; fail "the drawn seeds changed"; }
    # The kept seeds have the mode the umask gives, so that the folder's other
    # users can resume.
    [ "$(stat -c %a workflow_seeds/.workflow-seeds.tsv)" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
        fail "the seeds file has mode $(stat -c %a workflow_seeds/.workflow-seeds.tsv)"

    # Names the wildcards cannot carry are refused by name before any job;
    # a name that is not UTF-8 runs, as --batch runs it.
    python3 -c '
import os, shutil
for case, name in (("tab", b"ta\tb"), ("newline", b"new\nline"), ("brace", b"a{b}"), ("latin1", b"lat\xe9")):
    os.makedirs(case, exist_ok=True)
    shutil.copy("trees/template.swc", case + "/template.swc")
    shutil.copy("trees/tiny_three_point_soma.swc", case + "/plain.swc")
    shutil.copy("trees/neocortex_rat_c010398b.swc", os.path.join(case.encode(), name + b".swc"))
' || fail "could not write the odd names"
    for refusal in 'tab|ERROR: tab/ta\tb.swc: a name with a tab or a line end' \
        'newline|ERROR: newline/new\nline.swc: a name with a tab or a line end' \
        'brace|ERROR: brace/a{b}.swc: a name with a brace'; do
        case="${refusal%%|*}"
        reason="${refusal#*|}"
        status=0
        snakemake --cores 4 "${snakemake_args[@]}" "trees=$case" "template=$case/template.swc" \
            "outdir=odd_$case" seed= >"odd_$case.log" 2>&1 || status=$?
        if [ "$status" -eq 0 ] || ! grep -qF "$reason" "odd_$case.log" || grep -q '^rule register' "odd_$case.log" ||
            [ -e "odd_$case" ]; then
            cat "odd_$case.log" >&2
            fail "the name in $case/ was not refused with '$reason' before any file was written"
        fi
    done
    TREEPAIR_SEED=$seed $treepair --batch latin1 -t latin1/template.swc -d batch_latin1 >batch_latin1.log 2>&1 ||
        { cat batch_latin1.log >&2; fail "treepair --batch over a name that is not UTF-8 failed"; }
    snakemake --cores 4 "${snakemake_args[@]}" trees=latin1 template=latin1/template.swc outdir=workflow_latin1 \
        seed= >latin1.log 2>&1 || { tail -n 40 latin1.log >&2; fail "snakemake over a name that is not UTF-8 failed"; }
    leftovers="$(find workflow_latin1 -name '.seeds.*' -o -name '.workflow-seeds.tsv.*' -o -name '.*.name.*')"
    [ -z "$leftovers" ] || fail "a temporary file is left: $leftovers"
    snakemake --cores 4 "${snakemake_args[@]}" trees=latin1 template=latin1/template.swc outdir=workflow_latin1 \
        >latin1_seeded.log 2>&1 || { tail -n 40 latin1_seeded.log >&2; fail "the seeded run failed"; }
    python3 "$repo/tests/workflow/compare_outputs.py" batch_latin1 workflow_latin1 ||
        fail "the workflow wrote other files than --batch for a name that is not UTF-8"
    snakemake --cores 4 "${snakemake_args[@]}" trees=latin1 template=latin1/template.swc outdir=workflow_latin1 \
        >latin1_rerun.log 2>&1 || fail "the second run over a name that is not UTF-8 failed"
    grep -q "Nothing to be done" latin1_rerun.log || { cat latin1_rerun.log >&2; fail "the second run did work again"; }

    # The jobs take the output folder's lock shared: beside a batch (here a
    # process holding the lock) they write nothing and fail.
    mkdir -p workflow_locked
    status=0
    flock -o -x workflow_locked/.treepair.lock snakemake --cores 4 "${snakemake_args[@]}" outdir=workflow_locked \
        >locked.log 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "the workflow ran beside a batch"
    grep -rqF "another batch is working in this folder" logs/treepair ||
        { tail -n 40 locked.log >&2; fail "no job named the batch that holds the folder"; }
    ! ls workflow_locked/*.json >/dev/null 2>&1 || fail "a job wrote beside a batch: $(ls workflow_locked)"
fi
echo "workflow ($mode): the same files as treepair --batch"
