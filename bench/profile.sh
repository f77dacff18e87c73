#!/usr/bin/env bash
# Where the time and memory of the installer go, for the benchmarks that miss a target.
# Runs inside the environment of bench/run_all.sh (`bench/run_all.sh profile`); writes into
# BUILD/bench/profile/ and prints key=value lines with the main counts:
#
#   callgrind.startup.out/.txt    instructions of one installer run up to its window mapped
#   callgrind.startup-helper.out/.txt
#                                 its helper process (a fork: the python3 probes, then GDK)
#   callgrind.startup-python3.N.out
#                                 the python3 --version runs the helper started
#   callgrind.installer.out/.txt  the same up to the header's readiness verdict of the first
#                                 refresh (the main process)
#   callgrind.wish.out/.txt       the same for wish showing the reference window
#   callgrind.curl-*.out          one curl request trusting the test CA alone, and trusting
#                                 the installer's CA bundle (certs/cacert.pem)
#   phases.txt                    the instructions of the main steps, from the files above
#   strace.installer.txt          system call counts (strace -c -f) up to the verdict
#   smaps.installer.txt, smaps.wish.txt, memory.txt
#                                 resident memory by mapping, and the installer's excess over
#                                 wish by library family
#   smaps.first-on-display.txt    the installer's memory in the first run on a fresh display
#
# Instruction counts do not depend on the machine's load, unlike the benchmarks' times.
# Needs valgrind, strace and xprop.
set -uo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OUT=$BUILD/bench/profile
rm -rf "$OUT"
mkdir -p "$OUT"

# in_fresh_dir XWATCH_ARGS...: the watcher (long timeout, for slow tools) in a new folder.
in_fresh_dir() {
    local dir
    dir=$(fresh_dir) || return 1
    (cd "$dir" && "$XWATCH" --timeout 900 "$@")
}

# to_verdict XWATCH_ARGS... -- COMMAND...: until the header is drawn after the first refresh.
to_verdict() {
    in_fresh_dir --mark cards="$LINE_REFRESH_CARDS_DONE" --damage-after cards --until damage "$@"
}

# callgrind NAME [VALGRIND_OPTIONS...]: the command words that run a command under callgrind
# into callgrind.NAME.<pid>.out, one file per process (the installer forks a helper), in the
# array CALLGRIND; name_processes NAME then names them.
callgrind() {
    local name=$1
    shift
    CALLGRIND=(valgrind --tool=callgrind --callgrind-out-file="$OUT/callgrind.$name.%p.out"
        --log-file="$OUT/callgrind.$name.log" "$@")
}

# name_processes NAME: callgrind.NAME.out for the process that built the window (or the only
# one), callgrind.NAME-helper.out for the installer's forked helper, and
# callgrind.NAME-python3.N.out for python3 runs.
name_processes() {
    local name=$1 file python=0
    for file in "$OUT/callgrind.$name".[0-9]*.out; do
        [[ -e $file ]] || continue
        if grep -q '^cmd:.*python3' "$file"; then
            mv "$file" "$OUT/callgrind.$name-python3.$((++python)).out"
        elif grep -q 'gdk_reading_job' "$file" && ! grep -q 'TovuToolsGUI::create_gui' "$file"
        then
            mv "$file" "$OUT/callgrind.$name-helper.out"
        else
            mv "$file" "$OUT/callgrind.$name.out"
        fi
    done
}

annotate() {  # annotate NAME [OPTIONS...]
    local name=$1
    shift
    callgrind_annotate --auto=no "$@" "$OUT/callgrind.$name.out" 2>/dev/null
}

total_ir() {
    annotate "$1" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

# summarize NAME: the program's own functions by inclusive cost, then the costliest
# functions by own cost.
summarize() {
    {
        echo "# $1: inclusive instruction counts of the program's own functions"
        annotate "$1" --inclusive=yes | grep -E 'PROGRAM TOTALS|tovu::' | cut -c1-200 |
            awk 'NR <= 60'
        echo
        echo "# $1: own instruction counts, top 40"
        annotate "$1" | sed -n '/^Ir  *file:function/,$p' | sed -n '3,42p' | cut -c1-200
    } >"$OUT/callgrind.$1.txt"
}

# GDK keeps the visuals it found on the root window; the first program of a display session
# pays for finding them (it loads the GL driver). Measured once with them forgotten; the
# runs below find them, as on a desktop.
xprop -root -remove GDK_VISUALS
to_verdict --smaps "$OUT/smaps.first-on-display.txt" -- "$INSTALLER" \
    >"$OUT/first-on-display.watch" || exit 1

echo "profile: callgrind of the installer's start-up ..." >&2
callgrind startup --trace-children=yes
in_fresh_dir --until map -- "${CALLGRIND[@]}" "$INSTALLER" >/dev/null || exit 1
name_processes startup
summarize startup
summarize startup-helper
echo "profile: callgrind of the installer up to the verdict ..." >&2
callgrind installer
to_verdict --settle 1000 -- "${CALLGRIND[@]}" "$INSTALLER" >/dev/null || exit 1
name_processes installer
summarize installer
echo "profile: callgrind of wish ..." >&2
callgrind wish
in_fresh_dir --until map --settle 1000 -- "${CALLGRIND[@]}" "${REFERENCE[@]}" >/dev/null ||
    exit 1
name_processes wish
summarize wish
echo "profile: callgrind of curl ..." >&2
for trust in test-ca:"$TEST_CA" bundle:"$BUILD/bundle-demo/certs/cacert.pem"; do
    callgrind "curl-${trust%%:*}"
    "${CALLGRIND[@]}" curl --silent --fail --output /dev/null --cacert "${trust#*:}" \
        "$REPOSITORY/" || bench_fail "curl under callgrind failed"
    name_processes "curl-${trust%%:*}"
done

echo "profile: system calls ..." >&2
to_verdict -- strace -f -c -o "$OUT/strace.installer.txt" "$INSTALLER" >/dev/null || exit 1

echo "profile: resident memory ..." >&2
to_verdict --settle 300 --smaps "$OUT/smaps.installer.txt" -- "$INSTALLER" >/dev/null || exit 1
in_fresh_dir --until map --settle 300 --smaps "$OUT/smaps.wish.txt" -- "${REFERENCE[@]}" \
    >/dev/null || exit 1

# Resident kB by mapping name (the file name alone; "[heap]", "[anon]" ...), sorted by name.
rss_by_mapping() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6; if (name == "") name = "[anon]"
                                   sub(/.*\//, "", name) }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) print n, rss[n] }' "$1" | sort
}
# The families of the libraries that the installer loads and wish does not: a name, then
# parts of the mapping names that belong to it.
FAMILIES='
tls-http curl ssl crypto gnutls nettle hogweed gmp krb5 k5crypto gssapi ldap lber ssh2 rtmp
tls-http psl nghttp2 idn2 brotli zstd p11-kit tasn1 unistring sasl2 keyutils com_err resolv
gdk gdk-3 gdk_pixbuf glib gio gobject gmodule cairo pixman epoxy pango harfbuzz fribidi
gdk graphite2 thai datrie atk atspi dbus Xi.so Xrandr Xinerama Xcursor Xcomposite Xdamage
gdk Xfixes wayland xkbcommon mount blkid selinux pcre2 ffi jpeg tiff webp deflate lerc jbig
gdk sharpyuv lzma systemd gcrypt gpg-error cap.so lz4 xcb-render xcb-shm GL EGL GLX drm gbm
gdk swrast LLVM z3 sensors elf edit tinfo xml2 icu
program tovutools-installer stdc++ gcc_s zip bz2
heap [heap] [anon]'
{
    echo "# Resident memory (kB) of the installer after its first refresh, above wish with"
    echo "# the reference window, by library family (mapping names as in the smaps files)."
    join -a1 -e0 -o 0,1.2,2.2 <(rss_by_mapping "$OUT/smaps.installer.txt") \
        <(rss_by_mapping "$OUT/smaps.wish.txt") |
        awk -v families="$FAMILIES" '
            BEGIN { n = split(families, lines, "\n")
                    for (i = 1; i <= n; i++) {
                        m = split(lines[i], w, " ")
                        for (j = 2; j <= m; j++) { pat[++k] = w[j]; fam[k] = w[1] } } }
            { f = "other"
              for (i = 1; i <= k; i++) if (index($1, pat[i])) { f = fam[i]; break }
              extra = $2 - $3; total[f] += $2; above[f] += extra; all += $2; base += $3
              if (extra >= 100) list[f] = list[f] sprintf(" %s:%d", $1, extra) }
            END { printf "installer %d kB, wish %d kB, difference %d kB\n", all, base, all - base
                  for (f in above)
                      printf "%-8s %6d kB above wish (%d kB in all):%s\n", f, above[f], total[f],
                             list[f] }'
} >"$OUT/memory.txt"

# ir NAME FILE: the inclusive instruction count of the first function whose line holds NAME.
ir() {
    annotate "$2" --inclusive=yes --threshold=100 |
        awk -v name="$1" 'index($0, name) { gsub(",", "", $1); print $1; found = 1; exit }
                          END { if (!found) print "-" }'
}
# calls NAME FILE: how often the function named exactly NAME was called (callgrind's call
# records; a function's name is given once, later mentions carry only its "(id)").
calls() {
    awk -v name="$1" '
        /^c?fn=\(/ { id = substr($0, index($0, "(") + 1); rest = substr(id, index(id, ")") + 1)
                     id = substr(id, 1, index(id, ")") - 1); sub(/^ /, "", rest)
                     if (rest != "") names[id] = rest
                     if ($0 ~ /^cfn=/) callee = id
                     next }
        /^calls=/ { split(substr($0, 7), count, " ")
                    if (names[callee] == name) total += count[1] }
        END { print total + 0 }' "$OUT/callgrind.$2.out"
}
# row LABEL FILE NAME: one line of phases.txt.
row() { printf '%-56s %14s\n' "$1" "$(ir "$3" "$2")"; }
# python3_total: the instructions of all python3 runs of the start-up, and their number.
python3_total() {
    local file sum=0 count=0 one
    for file in "$OUT"/callgrind.startup-python3.*.out; do
        [[ -e $file ]] || continue
        one=$(callgrind_annotate --auto=no "$file" 2>/dev/null |
            awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
        sum=$((sum + ${one:-0}))
        count=$((count + 1))
    done
    echo "$sum ($count runs)"
}
{
    echo "# Instructions (Ir, inclusive) of the main steps, by process; waits (X server round"
    echo "# trips, network, the helper's answers, children) cost none."
    echo
    echo "## Installer start-up: exec to the main window mapped, the window's process"
    row "whole process" startup "PROGRAM TOTALS"
    row "dynamic linking at exec" startup "rtld.c:_dl_start "
    row "library constructors" startup "dl-init.c:_dl_init "
    row "main" startup ":main ["
    row "  start the helper (fork)" startup "tovu::platform::ForkedHelper::ForkedHelper"
    row "  unpack the bundle" startup "tovu::platform::unpack_own_bundle"
    row "  Tcl_Init (before the configuration)" startup "Tcl_Init "
    row "  Tk_Init (before the configuration, its window withdrawn)" startup "Tk_Init "
    row "  configuration (takes the helper's seven probe answers)" startup \
        "tovu::TovuToolsAppConfig::create("
    row "  copy the resources" startup "tovu::TovuToolsAppConfig::extract_data_files()"
    row "  translations" startup "tovu::TovuToolsAppConfig::setup_translations"
    row "  create_gui" startup "tovu::TovuToolsGUI::create_gui"
    row "    centring (takes the helper's GDK reading)" startup \
        "tovu::TovuTools::center_window_cross_platform"
    row "    theme (water.tcl, set_theme light)" startup "tovu::Theme::apply_light_theme"
    row "    header" startup "tovu::TovuToolsGUI::_create_header()"
    row "    project cards" startup "tovu::TovuToolsGUI::_create_projects_tab()"
    row "    log tab (five lines, each with an update)" startup \
        "tovu::TovuToolsGUI::_create_log_tab()"
    row "  fontconfig set-up (FcInitLoadConfigAndFonts)" startup "FcInitLoadConfigAndFonts"
    row "  font matching (FcConfigSubstitute)" startup "FcConfigSubstitute "
    echo
    echo "## Installer start-up: the helper process, beside it"
    row "whole process (after the fork)" startup-helper "PROGRAM TOTALS"
    row "seven python3 --version runs (their starts and waits)" startup-helper \
        "tovu::python_probe_job"
    row "GDK: load and open the display, read the monitor" startup-helper \
        "tovu::gdk_reading_job"
    row "  of which dlopen" startup-helper "dl_open_worker"
    printf '%-56s %14s\n' "the python3 processes themselves" "$(python3_total)"
    echo
    echo "## wish with the reference window: exec to its window mapped (and 1 s idle)"
    row "whole process" wish "PROGRAM TOTALS"
    row "dynamic linking at exec" wish "rtld.c:_dl_start "
    row "Tk_Init" wish "Tk_Init "
    row "fontconfig set-up (FcInitLoadConfigAndFonts)" wish "FcInitLoadConfigAndFonts"
    row "font matching (FcConfigSubstitute)" wish "FcConfigSubstitute "
    echo
    echo "## Installer: exec to the readiness verdict of the first refresh"
    row "whole process" installer "PROGRAM TOTALS"
    row "create_gui" installer "tovu::TovuToolsGUI::create_gui"
    row "refresh_status" installer "tovu::TovuToolsGUI::refresh_status()"
    row "  latest versions (the two releases queries)" installer \
        "tovu::AppManager::get_latest_version"
    row "  readiness check" installer "tovu::TovuToolsGUI::check_ready_status()"
    row "    repository check (GET of the base address)" installer \
        "tovu::NetworkChecker::check_repository_access"
    row "  log lines (each with an update)" installer "tovu::TovuToolsGUI::log_message"
    row "all HTTPS requests (http::get)" installer "tovu::http::get("
    row "  loading the CA bundle (TrustedChain::add_certificates)" installer \
        "TrustedChain::add_certificates"
    row "reading drawn pixels back (XGetImage)" installer "XGetImage "
    echo
    echo "## curl, one request to the repository server"
    row "trusting the test CA alone" curl-test-ca "PROGRAM TOTALS"
    row "trusting the installer's CA bundle" curl-bundle "PROGRAM TOTALS"
} >"$OUT/phases.txt"

echo "profile_startup_ir=$(total_ir startup)"
echo "profile_installer_ir=$(total_ir installer)"
echo "profile_wish_ir=$(total_ir wish)"
echo "profile_curl_test_ca_ir=$(total_ir curl-test-ca)"
echo "profile_curl_bundle_ir=$(total_ir curl-bundle)"
echo "profile_xgetimage_calls=$(calls XGetImage installer)"
echo "profile_xputimage_calls=$(calls XPutImage installer)"
echo "profile_ca_bundle_loads=$(calls TrustedChain::add_certificates installer)"
echo "profile_helper_ir=$(total_ir startup-helper)"
echo "profile_python3_ir=$(python3_total | cut -d' ' -f1)"
echo "profile_first_on_display_hwm_kb=$(need hwm_kb "$(cat "$OUT/first-on-display.watch")")"
echo "profile_dir=$OUT"
