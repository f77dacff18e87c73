#!/usr/bin/env bash
# Checks tools/sandbox, the pkexec stand-in it provides and the real pkexec it runs with --polkit. Runs as root. Everything it makes lives
# in a scratch folder under /tmp and one under tests/tools/, both removed at the end. Network
# traffic only ever goes to 127.0.0.1, inside namespaces made here.

# shellcheck disable=SC2016 # the scripts in single quotes are meant to expand inside the sandbox
set -u -o pipefail

PROJECT=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
SANDBOX=$PROJECT/tools/sandbox
SANDBOX_PATH=/run/tovu-sandbox/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
HOST_BUNDLE=/etc/ssl/certs/ca-certificates.crt
TLS_PORT=8443
TAB=$'\t'

if ((EUID != 0)); then
    echo "sandbox_test: must run as root" >&2
    exit 1
fi

passed=0
failed=0
scratch=$(mktemp -d /tmp/tovu-sandbox-test.XXXXXX) || exit 1
project_scratch=$(mktemp -d "$PROJECT/tests/tools/.sandbox-test.XXXXXX") || exit 1
background_pids=()

clean_up() {
    local pid
    for pid in "${background_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf -- "$scratch" "$project_scratch"
}
trap clean_up EXIT

# ---------------------------------------------------------------------------------------------
# Assertions

pass() { passed=$((passed + 1)); }

fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}

expect_eq() {
    local what=$1 expected=$2 actual=$3
    if [[ $actual == "$expected" ]]; then
        pass
    else
        fail "$what"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/    /'
    fi
}

expect_contains() {
    local what=$1 needle=$2 haystack=$3
    if [[ $haystack == *"$needle"* ]]; then
        pass
    else
        fail "$what: '$needle' not in:"
        printf '%s\n' "$haystack" | sed 's/^/    /'
    fi
}

# expect_true WHAT COMMAND...: the command must succeed.
expect_true() {
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}

lines() { printf '%s\n' "$@"; }

# ---------------------------------------------------------------------------------------------
# Helpers

# What an upper folder holds, one "./PATH TYPE" a line (c = character device, i.e. a whiteout).
list_upper() {
    [[ -d $1 ]] || return 0
    (cd -- "$1" && find . -mindepth 1 -printf '%p %y\n' | LC_ALL=C sort)
}

mounts_under() { grep -c -F -- "$1" /proc/self/mountinfo; }

# Polls until COMMAND... succeeds, for at most 10 s.
wait_for() {
    local i
    for ((i = 0; i < 100; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

is_listening() { [[ -n $(ss -Hltn "sport = :$1") ]]; }

# Ended: gone, or a zombie waiting for this shell to collect its status.
has_ended() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status"; }

# A test CA and a certificate for localhost signed by it, for the TLS checks.
make_certificates() {
    local dir=$scratch/certs
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    mkdir -p "$dir" && (
        cd "$dir" &&
            openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 \
                -subj "/CN=Tovu sandbox test CA" -addext basicConstraints=critical,CA:TRUE \
                -addext keyUsage=critical,keyCertSign,cRLSign &&
            openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=localhost &&
            lines subjectAltName=DNS:localhost,IP:127.0.0.1 extendedKeyUsage=serverAuth \
                >server.ext &&
            openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
                -out server.pem -days 2 -extfile server.ext
    ) >/dev/null 2>&1
}

# ---------------------------------------------------------------------------------------------
# Checks

check_changes_stay_in_upper() {
    local upper=$scratch/changes # left missing: the sandbox creates it
    local real_os_release out status=0
    real_os_release=$(sha256sum </etc/os-release)

    out=$("$SANDBOX" --upper "$upper" -- bash -c 'echo probe >/etc/tovu-sandbox-probe &&
        rm /etc/os-release && cat /etc/tovu-sandbox-probe') || status=$?
    expect_eq "write and delete inside: status" 0 "$status"
    expect_eq "write and delete inside: output" probe "$out"
    expect_eq "upper holds exactly the changes" \
        "$(lines './etc d' './etc/os-release c' './etc/tovu-sandbox-probe f')" \
        "$(list_upper "$upper")"
    expect_eq "removal leaves a whiteout" 0:0 "$(stat -c %t:%T "$upper/etc/os-release" 2>&1)"
    expect_true "written file is not on the real system" test ! -e /etc/tovu-sandbox-probe
    expect_eq "removed file is intact on the real system" "$real_os_release" \
        "$(sha256sum </etc/os-release)"
    expect_true "work folder removed" test ! -e "$upper.work"

    # A later run on the same upper folder starts from those changes.
    out=$("$SANDBOX" --upper "$upper" -- bash -c \
        'cat /etc/tovu-sandbox-probe; test -e /etc/os-release || echo still-removed')
    expect_eq "reused upper keeps the changes" "$(lines probe still-removed)" "$out"
}

check_exit_status_and_stdin() {
    # expected status | command
    local cases=(
        '0|true'
        '3|bash -c "exit 3"'
        '143|bash -c "kill -TERM \$\$"'
        '127|tovu-no-such-program'
    )
    local case_line expected command status
    for case_line in "${cases[@]}"; do
        expected=${case_line%%|*}
        command=${case_line#*|}
        status=0
        eval "\"\$SANDBOX\" --upper \"\$scratch/status\" -- $command" 2>/dev/null || status=$?
        expect_eq "status of '$command'" "$expected" "$status"
    done
    expect_eq "stdin reaches the command" from-caller \
        "$(echo from-caller | "$SANDBOX" --upper "$scratch/status" -- cat)"
}

check_unprivileged_user() {
    local upper=$scratch/user out
    "$SANDBOX" --upper "$upper" -- bash -c 'umask 022 &&
        echo secret >/etc/tovu-secret && chmod 600 /etc/tovu-secret && echo open >/etc/tovu-open'
    out=$("$SANDBOX" --upper "$upper" --user nobody -- bash -c '
        echo "$(id -un) $(id -u) $HOME $USER $LOGNAME"
        test -e /etc/tovu-secret && echo secret-exists
        cat /etc/tovu-open
        cat /etc/tovu-secret 2>/dev/null || echo read-denied
        touch /etc/tovu-by-nobody 2>/dev/null || echo write-denied')
    expect_eq "--user nobody is really unprivileged" \
        "$(lines "nobody 65534 /nonexistent nobody nobody" secret-exists open read-denied \
            write-denied)" "$out"
}

check_environment_and_folders() {
    local out
    out=$(cd "$PROJECT" && env -i PATH="$PATH" TERM=dumb DISPLAY=:77 XAUTHORITY=/tmp/tovu-xauth \
        TOVU_LEAKED=1 "$SANDBOX" --upper "$scratch/env" --setenv GREETING=a=b -- env |
        LC_ALL=C sort)
    expect_eq "environment inside" "$(lines DISPLAY=:77 GREETING=a=b HOME=/root LOGNAME=root \
        "PATH=$SANDBOX_PATH" TERM=dumb USER=root XAUTHORITY=/tmp/tovu-xauth)" "$out"

    # caller's folder | options | expected folder inside
    local cases=(
        "$PROJECT||$PROJECT"
        "$PROJECT|--chdir /etc|/etc"
        "/root|--user nobody|/"
    )
    local case_line from options expected
    for case_line in "${cases[@]}"; do
        IFS='|' read -r from options expected <<<"$case_line"
        # shellcheck disable=SC2086 # options split into words on purpose
        out=$(cd "$from" && "$SANDBOX" --upper "$scratch/dir" $options -- pwd)
        expect_eq "folder inside, called from $from with '$options'" "$expected" "$out"
    done

    # A bind onto a path missing inside, and the project folder, both write through to the real
    # folders; the mount point made for the bind does not stay in the upper folder.
    local upper=$scratch/binds
    mkdir "$scratch/shared"
    "$SANDBOX" --upper "$upper" --bind "$scratch/shared:/opt/tovu-bind/deep" -- bash -c \
        "echo via-bind >/opt/tovu-bind/deep/file && echo via-project >$project_scratch/file"
    expect_eq "--bind writes through" via-bind "$(cat "$scratch/shared/file" 2>&1)"
    expect_eq "project folder writes through" via-project "$(cat "$project_scratch/file" 2>&1)"
    expect_eq "binds leave nothing in upper" "" "$(list_upper "$upper")"
}

check_private_network() {
    local out
    out=$("$SANDBOX" --upper "$scratch/net" -- bash -c '
        echo "interfaces: $(ip -o link show | awk -F": " "{ print \$2 }" | paste -sd " ")"
        ip -o link show lo | grep -q "[<,]UP[,>]" && echo lo-up
        exec 3<>/dev/tcp/127.0.0.1/9' 2>&1)
    expect_eq "only lo inside, and up" "$(lines "interfaces: lo" lo-up)" "$(head -n 2 <<<"$out")"
    expect_contains "closed loopback port is refused" "Connection refused" "$out"
}

# --share-net must refuse where the caller's namespace has more than lo.
check_share_net_refusal() {
    local names out status=0
    names=$(ip -o link show | awk -F': ' '{ print $2 }')
    if [[ $names != lo ]]; then
        out=$("$SANDBOX" --upper "$scratch/share-refused" --share-net -- echo ran 2>&1) ||
            status=$?
    else
        # This host namespace has only lo: give a private one an extra interface instead.
        out=$(unshare -n bash -c 'ip link add tovu0 type veth peer name tovu1 &&
            exec "$0" --upper "$1" --share-net -- echo ran' \
            "$SANDBOX" "$scratch/share-refused" 2>&1) || status=$?
    fi
    expect_eq "--share-net refused: status" 125 "$status"
    expect_contains "--share-net refused: message" "--share-net refused" "$out"
}

# Run by check_shared_loopback inside a fresh network namespace holding only lo.
reach_caller_loopback() {
    local sandbox=$1 certs=$2 upper=$3 port=$4
    ip link set lo up || return 1
    openssl s_server -accept "127.0.0.1:$port" -cert "$certs/server.pem" -key "$certs/server.key" \
        -quiet -naccept 1 </dev/null >/dev/null 2>&1 &
    local server=$!
    wait_for is_listening "$port" || echo "listener did not start"
    "$sandbox" --upper "$upper" --share-net -- bash -c \
        "exec 3<>/dev/tcp/127.0.0.1/$port && echo shared-reached" 2>&1
    "$sandbox" --upper "$upper" -- bash -c \
        "exec 3<>/dev/tcp/127.0.0.1/$port && echo private-reached" 2>&1
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
}

check_shared_loopback() {
    local out
    out=$(unshare -n bash -c "$(declare -f wait_for is_listening reach_caller_loopback)
        reach_caller_loopback \"\$@\"" _ "$SANDBOX" "$scratch/certs" "$scratch/share" "$TLS_PORT")
    expect_contains "--share-net reaches the caller's loopback server" shared-reached "$out"
    expect_contains "without --share-net the caller's server is out of reach" \
        "Connection refused" "$out"
    if [[ $out == *private-reached* ]]; then
        fail "private network reached the caller's server"
    else
        pass
    fi
}

# Inside the sandbox: serve TLS on loopback and fetch from it with curl and wget.
TLS_FETCH_SCRIPT='
    certs=$1 port=$2
    openssl s_server -accept "127.0.0.1:$port" -cert "$certs/server.pem" -key "$certs/server.key" \
        -www -quiet </dev/null >/dev/null 2>&1 &
    for i in $(seq 100); do [ -n "$(ss -Hltn "sport = :$port")" ] && break; sleep 0.1; done
    curl -sS -o /dev/null --resolve "localhost:$port:127.0.0.1" "https://localhost:$port/" \
        2>/dev/null
    echo "curl: $?"
    wget -4 -q --no-hsts -O /dev/null "https://localhost:$port/"
    echo "wget: $?"
    echo "certificates: $(grep -c "BEGIN CERTIFICATE" /etc/ssl/certs/ca-certificates.crt)"
'

check_trusted_ca() {
    local certs=$scratch/certs upper=$scratch/ca
    local host_bundle_sum host_count out
    host_bundle_sum=$(sha256sum <"$HOST_BUNDLE")
    host_count=$(grep -c "BEGIN CERTIFICATE" "$HOST_BUNDLE")

    out=$("$SANDBOX" --upper "$upper" --trust-ca "$certs/ca.pem" -- \
        bash -c "$TLS_FETCH_SCRIPT" _ "$certs" "$TLS_PORT")
    expect_eq "--trust-ca: curl and wget trust the test CA inside" \
        "$(lines "curl: 0" "wget: 0" "certificates: $((host_count + 1))")" "$out"

    # curl's 60 and wget's 5 both mean: certificate not trusted.
    out=$("$SANDBOX" --upper "$upper" -- bash -c "$TLS_FETCH_SCRIPT" _ "$certs" "$TLS_PORT")
    expect_eq "without --trust-ca the test CA is not trusted" \
        "$(lines "curl: 60" "wget: 5" "certificates: $host_count")" "$out"

    expect_eq "real CA bundle unchanged" "$host_bundle_sum" "$(sha256sum <"$HOST_BUNDLE")"
    expect_true "test CA absent from the real bundle" \
        bash -c '! grep -qF -- "$(sed -n 2p "$1")" "$2"' _ "$certs/ca.pem" "$HOST_BUNDLE"
    expect_eq "CA bundle never lands in upper" "" "$(list_upper "$upper")"
}

# SIGNAL sent to the sandbox (TARGET "process") or to its process group as Ctrl+C does
# (TARGET "group") ends the command and what it left running, cleans up and leaks no mount.
check_signal() {
    local signal=$1 target=$2 expected=$3
    local upper=$scratch/signal-$signal token=tovu-sandbox-test-$$-$signal
    # setsid: a process group of its own to signal as a terminal would. --default-signal: the
    # SIGINT handling that a background job would otherwise not have.
    env --default-signal=INT setsid "$SANDBOX" --upper "$upper" -- bash -c '
        setsid bash -c "exec -a \"\$0\" sleep 300" "$0" &
        exec -a "$0" sleep 300' "$token" &
    local pid=$!
    background_pids+=("$pid")
    # Two sleepers named after the token: the command, and one it detached.
    count_token() { [[ $(pgrep -c -f "^$token( |\$)") == "$1" ]]; }
    wait_for count_token 2 || fail "$signal: command did not start inside"

    if [[ $target == group ]]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
    if wait_for has_ended "$pid"; then
        local status=0
        wait "$pid" || status=$?
        expect_eq "$signal to the $target: status" "$expected" "$status"
    else
        fail "$signal to the $target: sandbox still running"
        kill -KILL "$pid"
    fi
    expect_true "$signal to the $target: nothing left running inside" count_token 0
    expect_true "$signal to the $target: work folder removed" test ! -e "$upper.work"
    expect_eq "$signal to the $target: no mount leaked" 0 "$(mounts_under "$upper")"
}

# expect_setup_failure WHAT [--as-nobody] SANDBOX-ARGS...: must exit 125 with an error, without
# running the command.
expect_setup_failure() {
    local what=$1 as=()
    shift
    if [[ $1 == --as-nobody ]]; then
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
        shift
    fi
    local out status=0
    out=$(cd / && "${as[@]}" "$SANDBOX" "$@" 2>&1) || status=$?
    if [[ $status == 125 && $out != *ran-inside* && $out == *sandbox:* ]]; then
        pass
    else
        fail "$what: expected status 125 and an error, got $status:"
        printf '%s\n' "$out" | sed 's/^/    /'
    fi
}

check_setup_failures() {
    local upper=$scratch/refused run=(echo ran-inside)
    echo "not a certificate" >"$scratch/not-pem"
    expect_setup_failure "not root" --as-nobody --upper "$upper" -- "${run[@]}"
    expect_setup_failure "no command" --upper "$upper" --
    expect_setup_failure "no --upper" -- "${run[@]}"
    expect_setup_failure "unknown option" --upper "$upper" --bogus -- "${run[@]}"
    expect_setup_failure "command without --" --upper "$upper" "${run[@]}"
    expect_setup_failure "missing CA file" --upper "$upper" --trust-ca /nonexistent/ca.pem \
        -- "${run[@]}"
    expect_setup_failure "CA file without certificate" --upper "$upper" \
        --trust-ca "$scratch/not-pem" -- "${run[@]}"
    expect_setup_failure "missing bind source" --upper "$upper" --bind /nonexistent/tovu:/x \
        -- "${run[@]}"
    expect_setup_failure "unknown user" --upper "$upper" --user tovu-no-such-user -- "${run[@]}"

    # A work folder already there belongs to another run: refused, and left alone.
    mkdir -p "$scratch/busy" "$scratch/busy.work"
    expect_setup_failure "upper folder in use" --upper "$scratch/busy" -- "${run[@]}"
    expect_true "foreign work folder left alone" test -d "$scratch/busy.work"
}

PKEXEC_SCRIPT='
    echo "found: $(command -v pkexec)"
    pkexec sh -c "exit 7"
    echo "status: $?"
    pkexec 2>&1
    echo "no arguments: $?"
    : >/run/tovu-sandbox/pkexec.log
    pkexec printf "%s|" "a b" "\$(echo not-run)" ""
    echo
    touch /run/tovu-sandbox/pkexec-refuse
    pkexec touch /tmp/tovu-dismissed 2>&1
    echo "dismissed: $?"
    test -e /tmp/tovu-dismissed && echo "dismissed call ran"
    cat /run/tovu-sandbox/pkexec.log
'

check_pkexec_stand_in() {
    local upper=$scratch/pkexec out
    out=$("$SANDBOX" --upper "$upper" -- bash -c "$PKEXEC_SCRIPT")
    expect_eq "pkexec stand-in" "$(lines \
        "found: /run/tovu-sandbox/bin/pkexec" \
        "status: 7" \
        "usage: pkexec PROGRAM [ARGUMENTS...]" \
        "no arguments: 127" \
        'a b|$(echo not-run)||' \
        "Error executing command as another user: Request dismissed" \
        "dismissed: 126" \
        "printf${TAB}%s|${TAB}a b${TAB}\$(echo not-run)${TAB}" \
        "touch${TAB}/tmp/tovu-dismissed")" "$out"
    expect_eq "pkexec control files never land in upper" "" "$(list_upper "$upper")"
}

# With --polkit the real pkexec asks polkitd, whose rules here allow one user and refuse
# another; the command it starts gets pkexec's own environment and folder, not the caller's.
POLKIT_SCRIPT='
    useradd --create-home tovu-allowed && useradd --create-home tovu-refused || exit 99
    echo "found: $(command -v pkexec)"
    as() {
        local user=$1
        shift
        (cd /tmp && setpriv --reuid="$user" --regid="$user" --init-groups -- \
            env -i PATH=/tmp/callers-bin:/usr/bin:/bin CALLERS_VAR=1 "$@" </dev/null 2>&1)
    }
    as tovu-allowed pkexec sh -c "pwd; env | sort; id -u" | sed "s/^PKEXEC_UID=[0-9]*$/PKEXEC_UID=<uid>/"
    echo "allowed: $?"
    [[ $(as tovu-allowed pkexec printenv PKEXEC_UID) == $(id -u tovu-allowed) ]] && echo "uid named"
    as tovu-refused pkexec touch /tmp/tovu-refused-ran
    echo "refused: $?"
    test -e /tmp/tovu-refused-ran && echo "refused call ran"
    pkexec id -u
    echo "root: $?"
'

check_real_pkexec() {
    local upper=$scratch/polkit out
    cat >"$scratch/test.rules" <<'RULES'
polkit.addRule(function (action, subject) {
    if (action.id != "org.freedesktop.policykit.exec") return polkit.Result.NOT_HANDLED;
    if (subject.user == "tovu-allowed") return polkit.Result.YES;
    if (subject.user == "tovu-refused") return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
RULES
    out=$("$SANDBOX" --upper "$upper" --polkit "$scratch/test.rules" -- bash -c "$POLKIT_SCRIPT")
    expect_eq "real pkexec through polkitd" "$(lines \
        "found: /usr/bin/pkexec" \
        "/root" \
        "HOME=/root" \
        "LOGNAME=root" \
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin" \
        "PKEXEC_UID=<uid>" \
        "PWD=/root" \
        "USER=root" \
        "0" \
        "allowed: 0" \
        "uid named" \
        "Error executing command as another user: Not authorized" \
        "" \
        "This incident has been reported." \
        "refused: 127" \
        "0" \
        "root: 0")" "$out"
    expect_true "the rules never land in upper" test ! -e "$upper/etc/polkit-1"
    expect_setup_failure "missing rules file" --upper "$upper" --polkit /nonexistent/tovu.rules \
        -- echo ran-inside
}

# ---------------------------------------------------------------------------------------------

if ! make_certificates; then
    echo "sandbox_test: cannot make test certificates with openssl" >&2
    exit 1
fi

check_changes_stay_in_upper
check_exit_status_and_stdin
check_unprivileged_user
check_environment_and_folders
check_private_network
check_share_net_refusal
check_shared_loopback
check_trusted_ca
check_signal TERM process 143
check_signal INT group 130
check_setup_failures
check_pkexec_stand_in
check_real_pkexec
expect_eq "no sandbox mount left in this namespace" 0 "$(mounts_under "$scratch")"

echo "sandbox: $passed passed, $failed failed"
((failed == 0))
