#!/usr/bin/env bash
# Start-up: from the exec of the self-extracting installer to the MapNotify of its main
# window, against wish mapping a window of the same size holding a ttk notebook.
# Runs inside the environment of bench/run_all.sh; prints key=value result lines.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

installer_side() {
    local dir out
    dir=$(fresh_dir) || return 1
    out=$(cd "$dir" && xwatch --until map -- "$INSTALLER") || return 1
    check_window_size "$out"
    need map_ms "$out"
}

wish_side() {
    local dir out
    dir=$(fresh_dir) || return 1
    out=$(cd "$dir" && xwatch --until map -- wish "$REFERENCE_TCL") || return 1
    check_window_size "$out"
    need map_ms "$out"
}

compare startup installer_side wish_side
report startup 1.25
