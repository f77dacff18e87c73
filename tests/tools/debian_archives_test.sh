#!/usr/bin/env bash
# Checks tools/lib/debian-archives against apt configurations of its own (APT_CONFIG points
# apt at a private sources list and sources folder): the one-line and the deb822 forms, both
# together, and the missing suites it must name. Reads no network and none of the machine's
# apt state.
set -u -o pipefail

PROJECT=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
TOOL=$PROJECT/tools/lib/debian-archives
scratch=$(mktemp -d) || exit 1
trap 'rm -rf -- "$scratch"' EXIT
passed=0
failed=0

# check NAME EXPECTED_STATUS EXPECTED_TEXT SOURCES_LIST_TEXT DEB822_TEXT
# EXPECTED_TEXT is the whole standard output on success, a part of the error otherwise.
check() {
    local name=$1 status=$2 expected=$3 list=$4 deb822=$5
    local dir=$scratch/$name
    mkdir -p "$dir/sources.list.d" "$dir/lists/partial"
    printf '%s' "$list" >"$dir/sources.list"
    [[ -z $deb822 ]] || printf '%s' "$deb822" >"$dir/sources.list.d/debian.sources"
    cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State::Lists "$dir/lists";
CONF
    local out err actual_status=0
    out=$(APT_CONFIG=$dir/apt.conf "$TOOL" bookworm 2>"$dir/err") || actual_status=$?
    err=$(<"$dir/err")
    local ok=false
    if ((status == 0)); then
        [[ $actual_status -eq 0 && $out == "$expected" ]] && ok=true
    else
        [[ $actual_status -ne 0 && -z $out && $err == *"$expected"* ]] && ok=true
    fi
    if $ok; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s: status %s\n--- stdout\n%s\n--- stderr\n%s\n' "$name" "$actual_status" \
            "$out" "$err" >&2
    fi
}

both="main file:/srv/mirror/debian
security copy:/srv/cache/debian-security"

check one-line-form 0 "$both" \
    "# the company's mirror
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:/srv/mirror/debian/ bookworm main contrib
deb file:/srv/mirror/debian bookworm-updates main
deb-src copy:/srv/cache/debian-security bookworm-security main
" ""

check deb822-form 0 "$both" "" \
    "Types: deb deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: copy:/srv/cache/debian-security/
Suites: bookworm-security
Components: main
"

# The first source of a suite counts, in apt's order (sources.list before its folder); another
# release's suites do not.
check both-forms 0 "$both" \
    "deb file:/srv/old/debian trixie main
deb file:/srv/mirror/debian bookworm main
deb copy:/srv/cache/debian-security bookworm-security main
" \
    "Types: deb
URIs: file:/srv/later/debian file:/srv/mirror/debian
Suites: bookworm bookworm-security
Components: main
"

check no-security-suite 1 "no apt source for the suite 'bookworm-security'" \
    "deb file:/srv/mirror/debian bookworm main
deb file:/srv/mirror/debian bookworm-updates main
" ""

check no-main-suite 1 "no apt source for the suite 'bookworm'" \
    "deb file:/srv/mirror/debian bookworm-updates main
deb file:/srv/mirror/debian-security bookworm-security main
" ""

check no-sources 1 "no apt source for the suite 'bookworm'" "" ""

echo "$passed passed, $failed failed"
((failed == 0))
