# shellcheck shell=bash
# One run of the shipped executable in the minimal root (tools/lib/in-minimal-root), driven from
# outside it, for the end-to-end tests. The root holds no X input tool, so the steps run here,
# in the test's own namespace and on its display, and read what the installer did from the
# overlay's upper folder. Sourced by the test's script, which sets APP (the executable),
# PROJECT (the source folder), MINIMAL_ROOT, UPPER (the overlay's upper folder, the test's),
# SCRATCH (a folder of the test's), CA (the test CA) and DISPLAY, and then calls:
#
#   root_start               start the installer in /tmp/e2e/work inside, wait for its first
#                            refresh
#   ...steps with the tools/lib/demo-window functions...
#   root_end STATUS          wait until it waits for input, end it as Ctrl+C in its terminal
#                            would, and report
#
# As with tests/e2e/window_session.sh: the installer's TMPDIR is /tmp/e2e/tmp, and the last line
# of standard output reads "steps=S bundles=B exit=E"; the upper folder holds /tmp/e2e/console.txt
# and /tmp/e2e/pkexec.log.
set -u

export WINDOW_CONSOLE=$UPPER/tmp/e2e/console.txt
# shellcheck source=tools/lib/demo-window
source "$PROJECT/tools/lib/demo-window"

# Run inside by the root's own bash. Ctrl+C reaches the installer and this script alike; the
# script waits for the installer and reports its status.
readonly ROOT_LAUNCHER='
set -u
mkdir -p /tmp/e2e/work /tmp/e2e/tmp /run/tovu-e2e/bin
# The install scripts'"'"' Tk line must not reach a package manager.
printf "#!/bin/sh\necho \"apt stand-in: \$*\"\n" >/run/tovu-e2e/bin/apt
chmod 755 /run/tovu-e2e/bin/apt
# A key is made, but a real 4096-bit one would take seconds.
cp "$PROJECT/tools/stand-ins/openssl" /run/tovu-e2e/bin/openssl
export PATH=/run/tovu-e2e/bin:$PATH TMPDIR=/tmp/e2e/tmp
: >/run/tovu-sandbox/pkexec.log
cd /tmp/e2e/work || exit 1
trap : INT
status=0
"$APP" >/tmp/e2e/console.txt 2>&1 </dev/null || status=$?
cp /run/tovu-sandbox/pkexec.log /tmp/e2e/pkexec.log
echo "exit=$status"
'

runner_pid=""

root_start() {
    # Job control gives the runner the default SIGINT handling, which a background job of a
    # script would lose; SIGINT goes to the runner alone, which passes it on inside.
    set -m
    "$PROJECT/tools/lib/in-minimal-root" --root "$MINIMAL_ROOT" --upper "$UPPER" --trust-ca "$CA" \
        --bind "$PROJECT" --bind "$(dirname -- "$APP")" --setenv "APP=$APP" \
        --setenv "PROJECT=$PROJECT" -- /bin/bash -c "$ROOT_LAUNCHER" \
        >"$SCRATCH/runner.out" 2>"$SCRATCH/runner.err" </dev/null &
    runner_pid=$!
    set +m
    window_find "$WINDOW_TITLE" 30 >/dev/null && window_wait_ready
}

root_end() {
    local steps=$1 status bundles
    if ((steps == 0)); then
        window_wait_idle || steps=1
    fi
    bundles=$(compgen -G "$UPPER/tmp/e2e/tmp/tovu-bundle-*" | wc -l)
    if [[ -n $runner_pid ]]; then
        kill -INT "$runner_pid" 2>/dev/null
        # A watchdog, so a hanging installer fails the test instead of stalling it.
        { sleep 10 && echo "the installer did not end on SIGINT" >&2 &&
            kill -TERM "$runner_pid"; } 2>/dev/null &
        local watchdog=$!
        wait "$runner_pid"
        kill "$watchdog" 2>/dev/null
    fi
    status=$(sed -n 's/^exit=//p' "$SCRATCH/runner.out")
    echo "runner's errors:" >&2
    cat "$SCRATCH/runner.err" >&2
    echo "steps=$steps bundles=$bundles exit=${status:--1}"
}
