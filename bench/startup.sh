#!/usr/bin/env bash
# Start-up as a user feels it: from the exec to the complete main window, that is every
# widget mapped and the X server done with the first paint (the last drawing before the
# window stays unchanged for QUIET_MS; bench/xwatch.c --until complete), with the first map
# reported beside it. Five sides, run one after another in each round, the rounds repeated:
#
#   installer        the demo build in a fresh (empty) working folder, the usual first start
#   installer-again  the same in the folder of its previous run (the copy replaces files)
#   wish-window      reference (a): the same window as a plain wish script (bench/window.tcl)
#   tkinter-window   reference (b): the same window in Python/Tkinter (bench/window.py)
#   bare-wish        reference (c): wish with its empty window
#   installer-no-python3  not a side to compare: the installer in a fresh folder with no
#                    python3 on PATH, so that its seven probes fail at once; the difference
#                    to "installer" is what the probes cost
#
# for each of the LANG values C.UTF-8 and de_DE.UTF-8 (Tk opens the input method only with
# LANG set, as on every desktop). The installer stops being timed at its first refresh: the
# refresh starts 100 ms after the window is built and is not part of start-up. The quiet
# period alone does not end a run: the window's tree must also hold as many shown windows
# as the side's complete window has (counted once per side in a slow run first).
# Prints key=value result lines: startup_<lang>_<side>_<metric>=<median> and the samples.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

QUIET_MS=${QUIET_MS:-25}
LANGS=(C.UTF-8 de_DE.UTF-8)
SIDES=(installer installer-again wish-window tkinter-window bare-wish installer-no-python3)
METRICS=(complete_ms complete_cpu_ms map_ms hwm_kb)
AGAIN_DIR=""

# The installer's first refresh line in each language: the end of its start-up.
refresh_line() {
    case $1 in
        de_*) echo "Fortschritt: Status wird aktualisiert" ;;
        *) echo "Progress: Refreshing status" ;;
    esac
}

# run_side SIDE LANG QUIET WINDOWS: one run; prints xwatch's output.
run_side() {
    local side=$1 lang=$2 quiet=$3 windows=$4 dir
    local watch=(--until complete --quiet "$quiet" --windows "$windows")
    [[ -n ${BENCH_CGROUP:-} ]] && watch+=(--cgroup "$BENCH_CGROUP")
    case $side in
        installer | installer-again)
            if [[ $side == installer || -z $AGAIN_DIR ]]; then
                dir=$(fresh_dir) || return 1
                AGAIN_DIR=$dir
            else
                dir=$AGAIN_DIR
            fi
            (cd "$dir" && LANG=$lang xwatch "${watch[@]}" --mark refresh="$(refresh_line "$lang")" \
                --stop-mark refresh -- "$INSTALLER")
            ;;
        installer-no-python3)
            mkdir -p "$BENCH_WORK/no-python3"
            (cd "$(fresh_dir)" && LANG=$lang xwatch "${watch[@]}" \
                --mark refresh="$(refresh_line "$lang")" --stop-mark refresh -- \
                /usr/bin/env PATH="$BENCH_WORK/no-python3" "$INSTALLER")
            ;;
        wish-window) (cd "$(fresh_dir)" && LANG=$lang xwatch "${watch[@]}" -- "${REFERENCE[@]}") ;;
        tkinter-window)
            (cd "$(fresh_dir)" && LANG=$lang xwatch "${watch[@]}" -- "${REFERENCE_TKINTER[@]}")
            ;;
        bare-wish) (cd "$(fresh_dir)" && LANG=$lang xwatch "${watch[@]}" -- "${REFERENCE_BARE[@]}") ;;
    esac
}

# Every side's number of shown windows once complete, from one slow run each: a quiet
# period alone could end a measurement while a window builds in steps on a busy machine.
declare -A WANTED
for side in "${SIDES[@]}"; do
    out=$(run_side "$side" C.UTF-8 1000 0) || bench_fail "$side did not show its window"
    WANTED[$side]=$(need windows "$out")
done
((WANTED[installer] == WANTED[wish-window] && WANTED[installer] == WANTED[tkinter-window])) ||
    bench_fail "the windows differ: installer ${WANTED[installer]} windows," \
        "wish ${WANTED[wish-window]}, Tkinter ${WANTED[tkinter-window]}"

declare -A SAMPLES
cut=0
for ((round = 0; round < WARMUP + RUNS; round++)); do
    for lang in "${LANGS[@]}"; do
        for side in "${SIDES[@]}"; do
            echo "  round $((round + 1)) $lang $side" >>"$BENCH_LOG"
            out=$(run_side "$side" "$lang" "$QUIET_MS" "${WANTED[$side]}") || exit 1
            [[ $side == bare-wish ]] || check_window_size "$out"
            ((round < WARMUP)) && continue
            # The refresh began before the window was quiet for QUIET_MS: the sample ends at
            # the refresh's first drawing, a little late, which counts against the installer.
            value complete_cut "$out" >/dev/null && cut=$((cut + 1))
            for metric in "${METRICS[@]}"; do
                SAMPLES[$lang,$side,$metric]+=" $(need "$metric" "$out")"
            done
        done
    done
done

echo "startup_quiet_ms=$QUIET_MS"
echo "startup_windows=${WANTED[installer]}"
echo "startup_cut_samples=$cut"
echo "startup_cpu_source=$([[ -n ${BENCH_CGROUP:-} ]] && echo cgroup || echo proc)"
for lang in "${LANGS[@]}"; do
    for side in "${SIDES[@]}"; do
        for metric in "${METRICS[@]}"; do
            # shellcheck disable=SC2086  # the samples are words
            set -- ${SAMPLES[$lang,$side,$metric]:-}
            (($# > 0)) || bench_fail "no valid sample of $side ($lang)"
            key=startup_${lang%%.*}_${side//-/_}_${metric%_ms}
            key=${key%_kb}
            echo "${key}=$(median "$@")"
            echo "${key}_samples=$*"
        done
    done
done

# The targets, per language: the complete window (wall and CPU) at most 1.0 times reference
# (a) and 0.6 times reference (b); peak resident size at most 1.5 times (a).
get_median() { median ${SAMPLES[$1,$2,$3]}; }
for lang in "${LANGS[@]}"; do
    short=${lang%%.*}
    for pair in "complete_ms wall" "complete_cpu_ms cpu"; do
        read -r metric name <<<"$pair"
        mine=$(get_median "$lang" installer "$metric")
        for ref in "wish-window a 1.0" "tkinter-window b 0.6"; do
            read -r side letter target <<<"$ref"
            r=$(ratio "$mine" "$(get_median "$lang" "$side" "$metric")")
            verdict=met
            awk -v r="$r" -v t="$target" 'BEGIN { exit !(r <= t) }' || verdict=missed
            echo "startup_${short}_${name}_vs_${letter}=$r"
            echo "startup_${short}_${name}_vs_${letter}_target=$target"
            echo "startup_${short}_${name}_vs_${letter}_verdict=$verdict"
        done
    done
    r=$(ratio "$(get_median "$lang" installer hwm_kb)" "$(get_median "$lang" wish-window hwm_kb)")
    verdict=met
    awk -v r="$r" 'BEGIN { exit !(r <= 1.5) }' || verdict=missed
    echo "startup_${short}_hwm_vs_a=$r"
    echo "startup_${short}_hwm_vs_a_target=1.5"
    echo "startup_${short}_hwm_vs_a_verdict=$verdict"
done
