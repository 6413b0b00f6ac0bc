#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz and
# runs each for FUZZ_SECONDS (default 60) on a copy of its seed corpus in a
# scratch folder, several at once when the machine has the cores. Fails on any
# finding (crash, sanitizer report, leak, timeout, memory limit, broken
# invariant); the inputs that showed it are kept under build-fuzz/findings/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds="${FUZZ_SECONDS:-60}"
targets=(fuzz_swc_pipeline fuzz_apo fuzz_marker fuzz_ano fuzz_corrset)
# Each input may take this long, and the process this much memory. Inputs
# grow up to max_len bytes: past the readers' line buffers (999 and 1999).
per_input_timeout=30
rss_limit_mb=2048
max_len=8192

build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORPH_FUZZ=ON -DMORPH_TESTS=OFF \
    -DMORPH_WERROR="$werror"
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

# The targets write their inputs to files: a memory file system keeps that fast.
tmp_base="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
scratch="$(mktemp -d "$tmp_base/morphfuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
findings="$build/findings"
rm -rf "$findings"

run_target() {
    local t="$1" dir="$scratch/$1"
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
    cp -r "$root/fuzz/corpus/$t/." "$dir/corpus/"
    # -close_fd_mask=3 silences the targets' own output; libFuzzer and the
    # sanitizers keep writing their reports to a copy of standard error.
    (cd "$dir" && env TMPDIR="$dir/tmp" "${sanitizer_env[@]}" \
        "$build/fuzz/$t" -max_total_time="$seconds" -timeout="$per_input_timeout" -rss_limit_mb="$rss_limit_mb" \
        -max_len="$max_len" \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
        > "$dir/log" 2>&1)
}

declare -A pid_of
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_target "$t" &
    pid_of[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
    status=0
    wait "${pid_of[$t]}" || status=$?
    log="$scratch/$t/log"
    summary="$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)"
    execs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)"
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$scratch/$t/artifacts")" ]; then
        failed=1
        mkdir -p "$findings/$t"
        cp -r "$scratch/$t/artifacts/." "$findings/$t/" 2>/dev/null || true
        cp "$log" "$findings/$t/log"
        echo "FUZZ FINDING in $t (exit status $status); inputs and log in $findings/$t"
        tail -60 "$log"
    else
        echo "$t: ${execs:-?} executions, no finding; last status: $summary"
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "fuzz: at least one target had a finding"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds} s each without a finding"
