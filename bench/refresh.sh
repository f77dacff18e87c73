#!/usr/bin/env bash
# Status refresh against the local repository server: from the console line that starts the
# refresh to the header's readiness verdict being drawn (the card part ends with the line
# "=== Status refresh completed ===", the readiness probes follow without a line of their
# own, so their end is taken from the header's repaint), against the same requests made by
# curl one after another plus one `python3 --version`. Prints key=value result lines.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PARTS=$BENCH_WORK/refresh-parts
: >"$PARTS"

# One refresh of the installer; prints the xwatch output.
watch_refresh() {
    local dir
    dir=$(fresh_dir) || return 1
    (cd "$dir" && xwatch --mark start="$LINE_REFRESH_START" \
        --mark cards="$LINE_REFRESH_CARDS_DONE" --damage-after cards --until damage -- "$INSTALLER")
}

installer_side() {
    local out start cards end
    out=$(watch_refresh) || return 1
    start=$(need mark_start_ms "$out")
    cards=$(need mark_cards_ms "$out")
    end=$(need damage_ms "$out")
    awk -v s="$start" -v c="$cards" -v e="$end" \
        'BEGIN { printf "%.3f %.3f\n", c - s, e - c }' >>"$PARTS"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

curl_side() {
    need total_ms "$(xwatch --seq -- "${CURL_WORK[@]}")"
}

# The requests of one refresh, as the server logged them: "GET /target 200".
requests_before=$(wc -l <"$REQUEST_LOG")
watch_refresh >/dev/null || exit 1
mapfile -t targets < <(tail -n +"$((requests_before + 1))" "$REQUEST_LOG" |
    awk '$1 == "GET" && $3 == "200" { print $2 }')
((${#targets[@]} > 0)) || bench_fail "the installer made no request the server answered"
CURL_WORK=()
for target in "${targets[@]}"; do
    CURL_WORK+=(curl --silent --show-error --fail --output /dev/null --cacert "$TEST_CA"
        "$REPOSITORY$target" +++)
done
CURL_WORK+=(python3 --version)
echo "  requests of one refresh: ${targets[*]}" >>"$BENCH_LOG"

compare refresh installer_side curl_side
report refresh 1.2
# The parts of the measured runs (the warm-up runs come first in the file).
mapfile -t cards < <(tail -n "$RUNS" "$PARTS" | cut -d' ' -f1)
mapfile -t readiness < <(tail -n "$RUNS" "$PARTS" | cut -d' ' -f2)
echo "refresh_cards_ms=$(median "${cards[@]}")"
echo "refresh_readiness_ms=$(median "${readiness[@]}")"
echo "refresh_requests=${targets[*]}"
