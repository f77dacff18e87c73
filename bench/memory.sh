#!/usr/bin/env bash
# Memory: the installer's peak resident size (VmHWM) once its first status refresh is over
# (the header shows the readiness verdict), against reference (a), bench/window.tcl, showing
# the same window.
# Both are read the same time after their last event. Prints key=value result lines.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SETTLE_MS=300

installer_side() {
    local dir out
    dir=$(fresh_dir) || return 1
    out=$(cd "$dir" && xwatch --mark cards="$LINE_REFRESH_CARDS_DONE" --damage-after cards \
        --until damage --settle "$SETTLE_MS" -- "$INSTALLER") || return 1
    need hwm_kb "$out"
}

wish_side() {
    local dir out
    dir=$(fresh_dir) || return 1
    out=$(cd "$dir" && xwatch --until map --settle "$SETTLE_MS" -- "${REFERENCE[@]}") ||
        return 1
    need hwm_kb "$out"
}

compare memory installer_side wish_side
report memory 1.5
