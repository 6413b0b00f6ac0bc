#!/usr/bin/env bash
# Runs a command against a one-node Slurm cluster on this machine, started for
# it and stopped after it:
#
#     bash scripts/slurm-local.sh DIR COMMAND [ARG...]
#
# munged, slurmctld and slurmd keep every file (key, socket, generated
# slurm.conf, state, spool, logs) under DIR, listen on free ports of their own
# on 127.0.0.1 and leave the machine's own munge and Slurm set-up alone.
# COMMAND runs with SLURM_CONF pointing at the generated configuration, so
# sbatch, squeue, scontrol and scancel talk to this cluster. The daemons are
# stopped when COMMAND ends, fails or the script gets a signal.
#
# Exit status: COMMAND's, or 77 (and "SKIP: reason" on standard error) when
# the cluster cannot be started, or 1 for a usage error.
#
# Environment: SLURM_LOCAL_CPUS (default: the cores, at most 4) is the node's
# CPU count; SLURM_LOCAL_START_TIMEOUT (default 60) bounds the start in seconds.
set -uo pipefail

readonly skip_status=77
readonly stop_timeout=10

usage() {
    echo "usage: $0 DIR COMMAND [ARG...]" >&2
    exit 1
}
[ $# -ge 2 ] || usage
dir="$1"
shift

# Exits with the skip status and REASON; the last lines of LOG, if given.
skip() {
    echo "SKIP: one-node Slurm cluster: $1" >&2
    [ -z "${2:-}" ] || [ ! -f "$2" ] || tail -n 5 "$2" | sed 's/^/    /' >&2
    exit "$skip_status"
}

for tool in munged munge slurmctld slurmd scontrol sinfo python3; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not found (install slurm-wlm and munge: bash scripts/install-deps.sh --tests)"
done
# slurmd starts every job step as the job's owner, which needs root.
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs"

mkdir -p "$dir" || skip "cannot create $dir"
dir="$(cd "$dir" && pwd)"
case "$dir" in
*[[:space:]]*) skip "slurm.conf cannot hold the path '$dir' (it has a blank)" ;;
esac
parent="$(dirname "$dir")"
while [ "$parent" != / ]; do
    [ "$(($(stat -c %#a "$parent") & 1))" -eq 1 ] ||
        skip "munged needs every folder above its socket searchable by all; $parent is not (chmod o+x)"
    parent="$(dirname "$parent")"
done
# munged refuses a socket whose folders are not searchable by everyone, and a
# key whose folder others can read or write.
chmod 755 "$dir"
mkdir -p "$dir/munge-run" "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" "$dir/run"
chmod 755 "$dir/munge-run"
chmod 700 "$dir/munge"

node="$(hostname -s)"
cpus="${SLURM_LOCAL_CPUS:-$(nproc)}"
[ -n "${SLURM_LOCAL_CPUS:-}" ] || [ "$cpus" -le 4 ] || cpus=4
start_timeout="${SLURM_LOCAL_START_TIMEOUT:-60}"
# Memory is not scheduled (CR_Core), but a job's --mem must fit the node.
mem_mb="$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 }' /proc/meminfo)"
user="$(id -un)"

# Two free ports, chosen by the kernel; the small race until the daemons bind
# them shows up as a failed start, which is reported.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
') || skip "no free port found"

conf="$dir/slurm.conf"
: >"$dir/plugstack.conf"
cat >"$conf" <<EOF
ClusterName=local
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge-run/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
# Finished jobs stay visible to scontrol for the status checks.
MinJobAge=600
InactiveLimit=0
KillWait=5
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=local Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$conf"

pids=()
# Jobs still queued or running when the command ends (a failed or interrupted
# test) are cancelled first, so that slurmd can see their steps end.
cancel_jobs() {
    local jobs end
    jobs="$(squeue -h -o %A 2>/dev/null)" || return 0
    [ -n "$jobs" ] || return 0
    # shellcheck disable=SC2086
    scancel $jobs 2>/dev/null
    end=$((SECONDS + stop_timeout))
    while [ "$SECONDS" -lt "$end" ] && [ -n "$(squeue -h -o %A 2>/dev/null)" ]; do sleep 0.2; done
}
# Every process of this cluster's jobs inherited its SLURM_CONF, which names
# this cluster's own folder: those are ended if a step outlived slurmd.
end_leftover_steps() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        [ "$pid" != "$$" ] || continue
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "SLURM_CONF=$conf" && kill -KILL "$pid" 2>/dev/null
    done
}
stop_all() {
    local pid i t
    [ ${#pids[@]} -lt 2 ] || cancel_jobs
    # Newest first: slurmd, slurmctld, and munged last, which both need to
    # shut down cleanly.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[i]}"
        kill -TERM "$pid" 2>/dev/null || continue
        for ((t = 0; t < stop_timeout * 10; t++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=()
    end_leftover_steps
}
trap 'stop_all 2>/dev/null' EXIT
command_pid=""
on_signal() {
    [ -z "$command_pid" ] || kill -TERM "$command_pid" 2>/dev/null
    exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# Waits until COMMAND succeeds, up to the start timeout; fails early when the
# daemon with PID has died.
wait_for() {
    local pid="$1"
    shift
    local end=$((SECONDS + start_timeout))
    while [ "$SECONDS" -lt "$end" ]; do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$dir/munge/munge.key"
munged --foreground --socket="$dir/munge-run/munge.socket" --key-file="$dir/munge/munge.key" \
    --log-file="$dir/log/munged.log" --pid-file="$dir/munge-run/munged.pid" \
    --seed-file="$dir/munge/munged.seed" >>"$dir/log/munged.out" 2>&1 &
pids+=($!)
if ! wait_for "${pids[-1]}" munge -n -S "$dir/munge-run/munge.socket"; then
    skip "munged did not start (log: $dir/log/munged.log)" "$dir/log/munged.log"
fi

slurmctld -D -c -f "$conf" >>"$dir/log/slurmctld.out" 2>&1 &
pids+=($!)
if ! wait_for "${pids[-1]}" scontrol ping; then
    skip "slurmctld did not answer within ${start_timeout} s (log: $dir/log/slurmctld.log)" "$dir/log/slurmctld.log"
fi

slurmd -D -f "$conf" -N "$node" >>"$dir/log/slurmd.out" 2>&1 &
pids+=($!)
node_idle() {
    [ "$(sinfo -h -n "$node" -o %T 2>/dev/null)" = "idle" ]
}
if ! wait_for "${pids[-1]}" node_idle; then
    state="$(sinfo -h -n "$node" -o %T 2>&1)"
    skip "node $node did not become idle within ${start_timeout} s (state: $state; log: $dir/log/slurmd.log)" "$dir/log/slurmd.log"
fi

# In the background, so that a signal reaches the traps at once.
"$@" &
command_pid=$!
wait "$command_pid"
exit $?
