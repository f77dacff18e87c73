#!/usr/bin/env bash
# Runs the benchmarks of the demo build inside the sandbox (an overlay of / and a network
# namespace with loopback alone), with a private Xvfb and the project's repository server
# on the demo build's ports, never on the host network.
#
#   bench/run_all.sh [--build DIR] [--runs N] [--warmup N] [--out FILE] [--installer FILE]
#                    [BENCHMARK...]
#
# BENCHMARK is any of startup, memory, refresh, copy, alive (default: these five, in that
# order), or
# profile (bench/profile.sh: callgrind, strace and memory maps of the installer and wish), or
# steps (bench/steps.sh: the builds named in BENCH_STEPS against reference (a)).
# The build folder must hold the demo build (tovutools-installer-demo, made with
# CMAKE_BUILD_TYPE=RelWithDebInfo), bench/xwatch, bench/bundle_probe.so and tests/x_ping_driver
# (tools/bench makes them all). Results go to FILE as key=value lines (default DIR/bench/results.env, or
# DIR/bench/profile.env for the profile alone); every sample and watcher output to FILE with
# .log for .env. --installer measures another self-extracting executable of the demo flavour
# instead of DIR/tovutools-installer-demo, to try a change (for example a bundle repacked with
# tovu-bundle-pack).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build=$root/build
runs=11
warmup=2
out=""
installer=""
benchmarks=()
while (($# > 0)); do
    case $1 in
        --build) build=$(realpath -- "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --out) out=$(realpath -m -- "$2"); shift 2 ;;
        --installer) installer=$(realpath -- "$2"); shift 2 ;;
        startup | memory | refresh | copy | alive | profile | steps) benchmarks+=("$1"); shift ;;
        *) echo "run_all.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
((${#benchmarks[@]} > 0)) || benchmarks=(startup memory refresh copy alive)
if [[ -z $out && ${benchmarks[*]} == profile ]]; then
    out=$build/bench/profile.env
fi
out=${out:-$build/bench/results.env}
installer=${installer:-$build/tovutools-installer-demo}
[[ $runs =~ ^[1-9][0-9]*$ && $warmup =~ ^[0-9]+$ ]] || {
    echo "run_all.sh: --runs wants a positive number, --warmup a number" >&2
    exit 2
}

# A real python3 first on PATH: Debian's binary, not a shell shim from a version manager.
readonly BENCH_PATH=/run/tovu-sandbox/bin:/usr/bin:/usr/sbin:/bin:/sbin

if [[ ${TOVU_BENCH_INSIDE:-} != 1 ]]; then
    ((EUID == 0)) || { echo "run_all.sh: the sandbox needs root" >&2; exit 2; }
    scratch=$(mktemp -d /tmp/tovu-bench.XXXXXX) || exit 1
    trap 'rm -rf -- "$scratch"' EXIT
    mkdir -p "$build/bench" "$(dirname -- "$out")"
    # The project folder is shared with the sandbox; anything else it writes to is bound in.
    binds=()
    for path in "$build" "$(dirname -- "$out")"; do
        [[ $path == "$root" || $path == "$root"/* ]] || binds+=(--bind "$path")
    done
    status=0
    "$root/tools/sandbox" --upper "$scratch/upper" --chdir / "${binds[@]}" \
        --setenv TOVU_BENCH_INSIDE=1 --setenv PATH="$BENCH_PATH" --setenv LANG=C.UTF-8 \
        --setenv BENCH_STEPS="${BENCH_STEPS:-}" -- \
        "$root/bench/run_all.sh" --build "$build" --runs "$runs" --warmup "$warmup" \
        --out "$out" --installer "$installer" "${benchmarks[@]}" || status=$?
    exit "$status"
fi

# ---------------------------------------------------------------------------------------------
# Inside the sandbox

fail() {
    echo "run_all.sh: $*" >&2
    exit 1
}

python=$(command -v python3) || fail "no python3 on PATH"
[[ $(head -c 4 "$(realpath -- "$python")" | od -An -c | tr -d ' ') == '177ELF' ]] ||
    fail "$python is not a real python3 binary (a shim?)"
for tool in Xvfb xdpyinfo wish curl; do
    command -v "$tool" >/dev/null || fail "'$tool' is missing (run tools/setup)"
done
export BUILD=$build XWATCH=$build/bench/xwatch RUNS=$runs WARMUP=$warmup INSTALLER=$installer
for file in "$INSTALLER" "$XWATCH" "$BUILD/bench/bundle_probe.so"; do
    [[ -f $file ]] || fail "$file is missing (tools/bench builds it)"
done

export BENCH_WORK=/tmp/tovu-bench
export BENCH_LOG=${out%.env}.log
export REQUEST_LOG=$BENCH_WORK/requests.log
export TEST_CA=$build/testca/ca.pem
export REPOSITORY=https://127.0.0.1:47443
mkdir -p "$BENCH_WORK"
: >"$BENCH_LOG"

pids=()
cgroup=""
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    [[ -z $cgroup ]] || rmdir "$cgroup" 2>/dev/null
}
trap stop_all EXIT

# A cgroup of the benchmarks' own, in which bench/xwatch runs each measured command: its CPU
# time there counts every child (the python3 probes) to the microsecond. Without one, CPU
# time comes from /proc in clock ticks.
for base in /sys/fs/cgroup/cpuacct /sys/fs/cgroup/cpu,cpuacct /sys/fs/cgroup; do
    if [[ -f $base/cgroup.procs && -w $base/cgroup.procs ]] &&
        { [[ -f $base/cpuacct.usage ]] || [[ -f $base/cpu.stat ]]; } &&
        cgroup=$(mktemp -d "$base/tovu-bench.XXXXXX" 2>/dev/null); then
        break
    fi
done
export BENCH_CGROUP=$cgroup

# No reset when the last client leaves: a reset would refuse the next run's connection for
# a moment and drop the visuals that GDK keeps on the root window between programs.
Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -noreset \
    >"$BENCH_WORK/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:77
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

# start_server NAME ARGS...: the repository server; waits for its "PORT n" line.
start_server() {
    local name=$1 line
    shift
    "$python" "$root/tests/server/repo_server.py" "$@" >"$BENCH_WORK/$name.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        { read -r line <"$BENCH_WORK/$name.out"; } 2>/dev/null && [[ $line == PORT* ]] && return 0
        sleep 0.05
    done
    fail "the $name server did not start: $(cat "$BENCH_WORK/$name.out")"
}
start_server repository --port 47443 --certs "$build/testca" --log "$REQUEST_LOG"
start_server internet --plain-listener --port 47053

{
    echo "load_before=$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "installer=$INSTALLER"
    echo "runs=$runs"
    echo "warmup=$warmup"
} >"$out"
# GDK keeps the visuals it found on the root window, and only the first program of a display
# session pays for finding them (it loads the GL driver): on a desktop that was some program
# long ago. One run of the installer, not measured, does it here.
mkdir -p "$BENCH_WORK/prime"
(cd "$BENCH_WORK/prime" && "$XWATCH" --until map -- "$INSTALLER" >/dev/null) ||
    fail "the installer did not show its window"

for benchmark in "${benchmarks[@]}"; do
    echo "run_all.sh: $benchmark ..." >&2
    "$root/bench/$benchmark.sh" >>"$out" || fail "the $benchmark benchmark failed (see $BENCH_LOG)"
done
echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$out"
grep -E '_(a|b|ratio|verdict)=' "$out" || true
