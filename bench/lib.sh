# shellcheck shell=bash disable=SC2034  # the variables are for the scripts that source this
# Shared parts of the benchmarks; sourced by bench/run_all.sh and the bench/*.sh scripts,
# which run inside the sandbox that run_all.sh sets up (Xvfb and the repository server up).
#
# Expects: BUILD (the build folder), XWATCH (bench/xwatch built there), BENCH_WORK (a
# scratch folder inside the sandbox), BENCH_LOG (every sample goes there), RUNS and WARMUP;
# INSTALLER may name another executable than the build's demo installer.

INSTALLER=${INSTALLER:-$BUILD/tovutools-installer-demo}
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The folder holding TK-Themes/ and tovu-icons/ as the installer carries them.
RESOURCES=$BUILD/bundle-demo
# Reference (a): the installer's window as a plain wish script, same theme, icons and fonts.
REFERENCE=(wish "$BENCH_DIR/window.tcl" "$RESOURCES")
# Reference (b): the same window in Python/Tkinter.
REFERENCE_TKINTER=(python3 "$BENCH_DIR/window.py" "$RESOURCES")
# Reference (c): wish with nothing to do but its empty 200x200 window.
REFERENCE_BARE=(wish)
WINDOW_SIZE=450x580

# Console lines of the installer that the benchmarks time.
LINE_START_LOG_DONE="Log: Ready for installation..."
LINE_REFRESH_START="Progress: Refreshing status and checking versions..."
LINE_REFRESH_CARDS_DONE="Log: === Status refresh completed ==="

bench_fail() {
    echo "bench: $*" >&2
    exit 1
}

# A fresh empty folder for one run: the installer copies its resources into the folder it
# starts in, and each run starts from none.
fresh_dir() {
    local dir
    dir=$(mktemp -d "$BENCH_WORK/run.XXXXXX") || bench_fail "cannot make a run folder"
    echo "$dir"
}

# value KEY TEXT: the value of KEY in xwatch's key=value output.
value() {
    local key=$1 text=$2 line
    while IFS= read -r line; do
        if [[ $line == "$key="* ]]; then
            echo "${line#*=}"
            return 0
        fi
    done <<<"$text"
    return 1
}

# need KEY TEXT: as value, but a missing key is fatal.
need() {
    value "$1" "$2" || bench_fail "no '$1' in the watcher's output: $(tr '\n' ' ' <<<"$2")"
}

# xwatch ARGS...: the watcher, with its output also in the log.
xwatch() {
    local out
    out=$("$XWATCH" "$@") || bench_fail "watcher failed: $*"
    echo "    $(tr '\n' ' ' <<<"$out")" >>"$BENCH_LOG"
    echo "$out"
}

# check_window_size TEXT: the mapped window must be the installer's size.
check_window_size() {
    local size
    size=$(need map_w "$1")x$(need map_h "$1")
    [[ $size == "$WINDOW_SIZE" ]] || bench_fail "mapped window is $size, not $WINDOW_SIZE"
}

# median NUMBERS...: the median (mean of the middle two for an even count).
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2];
              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'
}

# compare NAME SIDE_A SIDE_B: runs the shell functions SIDE_A and SIDE_B alternately, WARMUP
# times each unrecorded, then RUNS times each; each prints one number. Sets SAMPLES_A and
# SAMPLES_B (arrays) and MEDIAN_A, MEDIAN_B and RATIO (median A / median B).
compare() {
    local name=$1 side_a=$2 side_b=$3 i a b
    SAMPLES_A=()
    SAMPLES_B=()
    echo "== $name: $side_a against $side_b ($WARMUP warm-up, $RUNS runs each)" >>"$BENCH_LOG"
    for ((i = 0; i < WARMUP + RUNS; i++)); do
        echo "  run $((i + 1)) $side_a" >>"$BENCH_LOG"
        a=$("$side_a") || exit 1
        echo "  run $((i + 1)) $side_b" >>"$BENCH_LOG"
        b=$("$side_b") || exit 1
        echo "  run $((i + 1)): $a / $b$( ((i < WARMUP)) && echo ' (warm-up)')" >>"$BENCH_LOG"
        if ((i >= WARMUP)); then
            SAMPLES_A+=("$a")
            SAMPLES_B+=("$b")
        fi
    done
    MEDIAN_A=$(median "${SAMPLES_A[@]}")
    MEDIAN_B=$(median "${SAMPLES_B[@]}")
    RATIO=$(ratio "$MEDIAN_A" "$MEDIAN_B")
    echo "  median: $MEDIAN_A / $MEDIAN_B = $RATIO" >>"$BENCH_LOG"
}

# report KEY_PREFIX TARGET: prints the result lines of the last compare.
report() {
    local prefix=$1 target=$2 verdict=met
    awk -v r="$RATIO" -v t="$target" 'BEGIN { exit !(r <= t) }' || verdict=missed
    echo "${prefix}_a=$MEDIAN_A"
    echo "${prefix}_b=$MEDIAN_B"
    echo "${prefix}_ratio=$RATIO"
    echo "${prefix}_target=$target"
    echo "${prefix}_verdict=$verdict"
    echo "${prefix}_samples_a=${SAMPLES_A[*]}"
    echo "${prefix}_samples_b=${SAMPLES_B[*]}"
}
