#!/usr/bin/env bash
# Prints success, failed or running for the Slurm job given by sbatch
# --parsable ("ID" or "ID;CLUSTER"), as snakemake's --cluster-status expects.
# Asks the accounting database when there is one, else the controller (which
# forgets a job MinJobAge seconds after it ended).
id="${1%%;*}"
state="$(sacct -j "$id" -X -n -P -o State 2>/dev/null | head -n 1)"
if [ -z "$state" ]; then
    if ! out="$(scontrol show job "$id" -o 2>&1)"; then
        case "$out" in
        *"Invalid job id"*) echo failed ;;
        # The controller did not answer: ask again at the next check.
        *) echo running ;;
        esac
        exit 0
    fi
    state="$(grep -o 'JobState=[A-Z_]*' <<<"$out" | cut -d= -f2)"
fi
case "${state%% *}" in
COMPLETED) echo success ;;
PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | REQUEUE_HOLD | RESIZING | SIGNALING | STAGE_OUT | "") echo running ;;
*) echo failed ;;
esac
