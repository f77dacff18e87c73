#!/usr/bin/env bash
# How fast the window answers the desktop's "are you alive?" ping (_NET_WM_PING: a desktop
# sends it when the user clicks or closes a window and offers to force-quit the program after
# about 5 s without an answer), idle after its first refresh and while an install's root
# script runs (its apt takes 6 s, as a package manager's download does). One ping at a time,
# the next 100 ms after the answer, as bench's x_ping_driver does. Prints key=value lines:
# the median, 95th percentile and slowest answer of each phase, and the pings never answered.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PING=$BUILD/tests/x_ping_driver
[[ -x $PING ]] || bench_fail "$PING is missing (tools/bench builds it)"

# The root script's apt and openssl: a slow apt, and a key made at once.
bin=$BENCH_WORK/alive-bin
mkdir -p "$bin"
printf '#!/bin/sh\necho "apt (stand-in): $*"\nsleep 6\n' >"$bin/apt"
cp "$BENCH_DIR/../tools/stand-ins/openssl" "$bin/openssl"
chmod 755 "$bin/apt" "$bin/openssl"

export WINDOW_CONSOLE=$BENCH_WORK/alive-console.txt
# shellcheck source=tools/lib/demo-window
source "$BENCH_DIR/../tools/lib/demo-window"

dir=$(fresh_dir) || exit 1
(cd "$dir" && PATH=$bin:$PATH exec "$INSTALLER" >"$WINDOW_CONSOLE" 2>&1) &
installer=$!
trap 'kill "$installer" 2>/dev/null; wait "$installer" 2>/dev/null' EXIT
window_wait_ready >&2 || bench_fail "the installer's first refresh did not complete"

# ping PHASE COMMAND...: pings the window while COMMAND runs.
ping() {
    local phase=$1 pinger status=0
    shift
    rm -f "$BENCH_WORK/ping-stop"
    "$PING" "$WINDOW_TITLE" "$BENCH_WORK/pings-$phase" "$BENCH_WORK/ping-stop" 100 &
    pinger=$!
    "$@" >&2 || status=$?
    : >"$BENCH_WORK/ping-stop"
    wait "$pinger"
    echo "  $phase pings (sent, answer ms): $(tr '\n' ';' <"$BENCH_WORK/pings-$phase")" \
        >>"$BENCH_LOG"
    return "$status"
}

# Its download fails here (wget does not trust the test CA), after the script's 6 s of apt.
install() {
    window_press install && window_find '(Info|Error)' 120 >/dev/null
}

window_wait_idle >&2 || bench_fail "the window did not become idle"
ping idle sleep 6 || bench_fail "the idle phase failed"
window_select redevo >&2 || bench_fail "no card to select"
ping install install || bench_fail "the install did not end with a dialog"

# report PHASE: the figures of one phase's pings.
report_phase() {
    local file=$BENCH_WORK/pings-$1 answers n lost
    mapfile -t answers < <(awk '$2 != "lost" { print $2 }' "$file" | sort -n)
    n=${#answers[@]}
    lost=$(awk '$2 == "lost"' "$file" | wc -l)
    ((n > 0)) || bench_fail "no ping of the $1 phase was answered"
    echo "alive_$1_pings=$((n + lost))"
    echo "alive_$1_lost=$lost"
    echo "alive_$1_median_ms=${answers[$(((n - 1) / 2))]}"
    echo "alive_$1_p95_ms=${answers[$(((n * 95 + 99) / 100 - 1))]}"
    echo "alive_$1_max_ms=${answers[$((n - 1))]}"
}
report_phase idle
report_phase install
echo "alive_target_ms=200"
