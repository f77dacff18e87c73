#!/usr/bin/env bash
# Checks tools/lib/in-test-namespace: whatever ends a run (its end, a failure, a signal to the
# runner, Ctrl+C, ctest's timeout) ends its X server and its command, and the X server never
# holds a descriptor of its caller's. Runs as root; its files live in a scratch folder under
# /tmp, removed at the end.
set -u -o pipefail

PROJECT=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
TOOL=$PROJECT/tools/lib/in-test-namespace

if ((EUID != 0)); then
    echo "test_namespace_test: must run as root" >&2
    exit 1
fi

failed=0
scratch=$(mktemp -d /tmp/tovu-namespace-test.XXXXXX) || exit 1
trap 'rm -rf -- "$scratch"' EXIT

fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}

# The live processes in a network namespace, one "pid name" a line.
processes_in() {
    local ns=$1
    stat -c '%N' /proc/[0-9]*/ns/net 2>/dev/null | tr -d "'" |
        awk -v ns="$ns" '$3 == ns { split($1, path, "/"); print path[3] }' |
        while read -r pid; do
            if ! grep -qs '^State:.*Z' "/proc/$pid/status"; then
                echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
            fi
        done
}

# Starts a run the way the case asks for, checks its X server while it runs, ends it and
# checks that nothing of it is left.
#   check_run CASE   (end, failure, term, kill, ctrl-c, timeout)
check_run() {
    local case=$1 note=$scratch/$1.ns runner ns xvfb target
    local command="readlink /proc/self/ns/net > $note && exec sleep 30"
    [[ $case == end ]] && command="readlink /proc/self/ns/net > $note && sleep 4"
    [[ $case == failure ]] && command="readlink /proc/self/ns/net > $note && sleep 4 && exit 3"

    # A lock file of the caller's, like the one tools/test holds while it runs.
    exec {lock_fd}>"$scratch/caller.lock"
    if [[ $case == timeout ]]; then
        mkdir "$scratch/ctest"
        printf 'add_test(hang "%s" bash -c "%s")\nset_tests_properties(hang PROPERTIES TIMEOUT 8)\n' \
            "$TOOL" "$command" >"$scratch/ctest/CTestTestfile.cmake"
        (cd "$scratch/ctest" && exec ctest) >/dev/null 2>&1 &
    else
        # A group of its own with Ctrl+C's default action, as a terminal's foreground job has
        # (a background job of a script ignores SIGINT).
        python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$TOOL" bash -c "$command" >/dev/null 2>&1 &
    fi
    runner=$!
    local caller_fds
    caller_fds=$(for target in /proc/"$BASHPID"/fd/* /proc/"$runner"/fd/*; do
        readlink "$target"
    done | grep -v '^/dev/null$' | sort -u)
    exec {lock_fd}>&-

    for _ in $(seq 100); do
        [[ -s $note ]] && break
        sleep 0.1
    done
    ns=$(cat "$note" 2>/dev/null)
    xvfb=$(processes_in "$ns" | awk '$2 == "Xvfb" { print $1 }')
    if [[ -z $ns || -z $xvfb ]]; then
        fail "$case: the run's X server was not found"
    else
        local held
        held=$(for target in /proc/"$xvfb"/fd/*; do readlink "$target"; done)
        if [[ -n $(comm -12 <(sort -u <<<"$held") <(printf '%s\n' "$caller_fds")) ]]; then
            fail "$case: the X server holds descriptors of its caller's:" $held
        fi
        if grep -q caller.lock <<<"$held"; then fail "$case: the X server holds the caller's lock"; fi
    fi

    case $case in
    term) kill -TERM "$runner" ;;
    kill) kill -KILL "$runner" ;;
    ctrl-c) kill -INT -- "-$runner" ;;
    esac
    wait "$runner" 2>/dev/null

    local left=""
    for _ in $(seq 50); do
        left=$(processes_in "$ns")
        [[ -z $left ]] && break
        sleep 0.2
    done
    if [[ -n $ns && -n $left ]]; then
        fail "$case: left running after the run ended:" $left
        processes_in "$ns" | while read -r pid _; do kill -KILL "$pid"; done
    fi
}

for case in end failure term kill ctrl-c timeout; do
    check_run "$case"
done

if ((failed > 0)); then
    echo "test_namespace_test: $failed failed"
    exit 1
fi
echo "test_namespace_test: passed"
