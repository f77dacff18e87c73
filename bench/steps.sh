#!/usr/bin/env bash
# The gain of each start-up change: several builds of the installer (BENCH_STEPS, words
# NAME=EXECUTABLE in the order of the changes) and reference (a), one after another in each
# round, timed as bench/startup.sh times them (complete window, LANG=C.UTF-8, fresh folder).
# Prints key=value lines: steps_<name>_<metric>=<median>, and each build's size.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

QUIET_MS=${QUIET_MS:-25}
read -r -a STEPS <<<"${BENCH_STEPS:?BENCH_STEPS names the builds to compare}"
METRICS=(complete_ms complete_cpu_ms map_ms hwm_kb)

# run_one EXECUTABLE... : one run in a fresh folder; prints xwatch's output.
run_one() {
    local watch=(--until complete --quiet "$QUIET_MS" --windows "$WINDOWS")
    [[ -n ${BENCH_CGROUP:-} ]] && watch+=(--cgroup "$BENCH_CGROUP")
    (cd "$(fresh_dir)" && LANG=C.UTF-8 xwatch "${watch[@]}" \
        --mark refresh="Progress: Refreshing status" --stop-mark refresh -- "$@")
}

WINDOWS=0
WINDOWS=$(need windows "$(run_one "${REFERENCE[@]}")")
declare -A SAMPLES
for ((round = 0; round < WARMUP + RUNS; round++)); do
    for step in "${STEPS[@]}" "reference=${REFERENCE[*]}"; do
        name=${step%%=*}
        # shellcheck disable=SC2086  # the reference is a command line
        out=$(run_one ${step#*=}) || exit 1
        echo "  round $((round + 1)) $name: $(tr '\n' ' ' <<<"$out")" >>"$BENCH_LOG"
        ((round < WARMUP)) && continue
        for metric in "${METRICS[@]}"; do SAMPLES[$name,$metric]+=" $(need "$metric" "$out")"; done
    done
done
for step in "${STEPS[@]}" reference=; do
    name=${step%%=*}
    for metric in "${METRICS[@]}"; do
        # shellcheck disable=SC2086
        echo "steps_${name}_${metric}=$(median ${SAMPLES[$name,$metric]})"
    done
    # What a user downloads: the executable's size.
    [[ $name == reference ]] || echo "steps_${name}_size_bytes=$(stat -c %s "${step#*=}")"
done
