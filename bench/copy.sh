#!/usr/bin/env bash
# Resource copy at start: the bundle unpacking plus the copy of locale/, TK-Themes/ and
# tovu-icons/ into the working folder, against `cp -rp` of the same folders.
#
# The installer's part is timed inside the process by bench/bundle_probe.so (LD_PRELOAD; see
# there), in a run without a display that stops right after the start-up steps. Timing the
# whole run with and without the bundle and taking the difference was tried first: the two
# runs' own spread (process start, the seven python probes) is several times the few
# milliseconds sought. The `cp -rp` side copies an unpacked copy of the bundle's folders on
# the same file system into a fresh folder, its own process start included (about a
# millisecond). Prints key=value result lines.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PROBE=$BUILD/bench/bundle_probe.so
[[ -f $PROBE ]] || bench_fail "$PROBE is missing (tools/bench builds it)"
FOLDERS=(locale TK-Themes tovu-icons)
SOURCE=$BENCH_WORK/copy-source
mkdir -p "$SOURCE"
for folder in "${FOLDERS[@]}"; do
    [[ -d $BUILD/bundle-demo/$folder ]] || bench_fail "no $BUILD/bundle-demo/$folder"
    cp -rp "$BUILD/bundle-demo/$folder" "$SOURCE/"
done

installer_side() {
    local dir probe_file line
    dir=$(fresh_dir) || return 1
    probe_file=$dir.probe
    (cd "$dir" && env -u DISPLAY LD_PRELOAD="$PROBE" BENCH_BUNDLE_PROBE="$probe_file" \
        "$XWATCH" --until exit -- "$INSTALLER" >/dev/null) || return 1
    for folder in "${FOLDERS[@]}"; do
        [[ -d $dir/$folder ]] || bench_fail "the installer did not copy $folder"
    done
    read -r line <"$probe_file" 2>/dev/null || bench_fail "the probe saw no unpack and copy"
    echo "    $line" >>"$BENCH_LOG"
    # "unpack_ms=U copy_ms=C": their sum.
    awk '{ split($1, u, "="); split($2, c, "="); printf "%.3f\n", u[2] + c[2] }' <<<"$line"
}

cp_side() {
    local dir
    dir=$(fresh_dir) || return 1
    need total_ms "$(xwatch --seq -- cp -rp "${FOLDERS[@]/#/$SOURCE/}" "$dir/")"
}

compare copy installer_side cp_side
report copy 1.5
