# shellcheck shell=bash
# One run of the shipped executable, driven from outside, for the end-to-end tests. Sourced by
# the test's script inside the sandbox, which sets APP (the executable) and PROJECT (the
# source folder), and then calls:
#
#   session_start            start the installer in /tmp/e2e/work, wait for its first refresh
#                            (session_launch: start it and wait for its window only)
#   ...steps with the tools/lib/demo-window functions and the session_* helpers below...
#   session_end STATUS       wait until it waits for input, end it as Ctrl+C in its terminal
#                            would, and report
#
# The installer's temporary folder (TMPDIR) is /tmp/e2e/tmp, the run's own.
#
# SESSION_TMPDIR, when set, is the installer's TMPDIR instead (the same folder, say as a path
# relative to its working folder). SESSION_USER, when set, names the user who starts the installer (made here with a home when
# the root has none yet); otherwise root does. The test starts the sandbox with --polkit
# tools/lib/sandbox-polkit.rules for the real pkexec, or without it for the stand-in. The
# real pkexec starts root scripts with its own PATH (/usr/sbin first), so the stand-ins for
# apt and openssl lie in /usr/sbin of the throwaway root, and the installer gets a user's
# usual PATH, which holds nothing of the test's.
# What the test reads afterwards: the last line of standard output ("steps=S bundles=B exit=E":
# the steps' status, how many private bundle folders the running installer had, its exit
# status), and in the upper folder /tmp/e2e/console.txt (the installer's console) and, with the
# stand-in, /tmp/e2e/pkexec.log (one line per privileged call).
set -u

export WINDOW_CONSOLE=/tmp/e2e/console.txt
# shellcheck source=tools/lib/demo-window
source "$PROJECT/tools/lib/demo-window"

installer_pid=""
SESSION_USER=${SESSION_USER:-}
# The installer's home: where its root scripts' output goes.
session_home=/root

session_launch() {
    mkdir -p /tmp/e2e/work /tmp/e2e/tmp /run/tovu-e2e/bin || return 1
    # The install scripts' Tk line must not reach the real package manager.
    printf '#!/bin/sh\necho "apt stand-in: $*"\n' >/run/tovu-e2e/bin/apt
    chmod 755 /run/tovu-e2e/bin/apt
    # A key is made, but a real 4096-bit one would take seconds.
    cp "$PROJECT/tools/stand-ins/openssl" /run/tovu-e2e/bin/openssl
    ln -sf /run/tovu-e2e/bin/apt /run/tovu-e2e/bin/openssl /usr/sbin/ || return 1
    [[ -d /run/tovu-sandbox/bin ]] && : >/run/tovu-sandbox/pkexec.log
    export TMPDIR=/tmp/e2e/tmp
    local as=() path=$PATH
    if [[ -n $SESSION_USER ]]; then
        id -u "$SESSION_USER" >/dev/null 2>&1 || useradd --create-home "$SESSION_USER" || return 1
        session_home=$(getent passwd "$SESSION_USER" | cut -d: -f6)
        chown "$SESSION_USER:" /tmp/e2e/work /tmp/e2e/tmp && chmod 700 /tmp/e2e/tmp || return 1
        as=(setpriv --reuid="$SESSION_USER" --regid="$SESSION_USER" --init-groups --)
        path=/usr/local/bin:/usr/bin:/bin:/usr/games
    fi
    cd /tmp/e2e/work || return 1
    # Job control gives the installer a process group of its own with the default SIGINT
    # handling, as a terminal's foreground job has.
    set -m
    "${as[@]}" env PATH="$path" HOME="$session_home" USER="${SESSION_USER:-root}" \
        LOGNAME="${SESSION_USER:-root}" TMPDIR="${SESSION_TMPDIR:-$TMPDIR}" \
        "$APP" >"$WINDOW_CONSOLE" 2>&1 &
    installer_pid=$!
    set +m
    window_find "$WINDOW_TITLE" 30 >/dev/null
}

session_start() {
    session_launch && window_wait_ready
}

# Ctrl+C in the installer's terminal, which signals its whole foreground process group.
session_ctrl_c() {
    kill -INT -- "-$installer_pid"
}

# Waits up to 30 s until FILE exists.
session_wait_file() {
    local tries
    for ((tries = 0; tries < 300; tries++)); do
        [[ -e $1 ]] && return 0
        sleep 0.1
    done
    window_fail "no file $1 after 30 s"
}

# Waits up to 30 s until a connection to loopback port PORT is open.
session_wait_connection() {
    local tries
    for ((tries = 0; tries < 300; tries++)); do
        [[ -n $(ss -Htn state established "( dport = :$1 )") ]] && return 0
        sleep 0.1
    done
    window_fail "no connection to port $1 after 30 s"
}

# Waits up to SECONDS for the installer that the steps ended to end, writes its exit status to
# /tmp/e2e/installer-exit and forgets it. One that is still there then is killed, and the
# steps fail with its console so far: a hang never outlasts the test's own limit.
session_wait_exit() {
    local seconds=$1 status=0 watchdog
    rm -f /tmp/e2e/installer-hung
    { sleep "$seconds" && : >/tmp/e2e/installer-hung && kill -KILL -- "-$installer_pid"; } \
        2>/dev/null &
    watchdog=$!
    wait "$installer_pid" || status=$?
    kill "$watchdog" 2>/dev/null
    installer_pid=
    if [[ -e /tmp/e2e/installer-hung ]]; then
        window_fail "the installer did not end within $seconds s"
        return 1
    fi
    echo "$status" >/tmp/e2e/installer-exit
}

session_end() {
    local steps=$1 status=0 bundles
    # Ctrl+C inside a running action would only end that action. (Steps that ended the
    # installer themselves clear installer_pid.)
    if ((steps == 0)) && [[ -n $installer_pid ]]; then
        window_wait_idle || steps=1
    fi
    bundles=$(compgen -G "$TMPDIR/tovu-bundle-*" | wc -l)
    if [[ -n $installer_pid ]]; then
        session_ctrl_c 2>/dev/null
        # A watchdog, so a hanging installer fails the test instead of stalling it.
        { sleep 10 && echo "the installer did not end on SIGINT" >&2 &&
            kill -KILL -- "-$installer_pid"; } 2>/dev/null &
        local watchdog=$!
        wait "$installer_pid" || status=$?
        kill "$watchdog" 2>/dev/null
    fi
    [[ -f /run/tovu-sandbox/pkexec.log ]] && cp /run/tovu-sandbox/pkexec.log /tmp/e2e/pkexec.log
    echo "steps=$steps bundles=$bundles exit=$status"
}
