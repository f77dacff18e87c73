#!/usr/bin/env bash
# Checks what the shipped executables need from the machine they run on: shared libraries
# only from the list every desktop distribution has, C library symbols no newer than 2.34, and
# nothing of the C++ runtime (GLIBCXX, CXXABI) or of libgcc_s (GCC_). And that they export
# nothing of their own: a function or variable of the X libraries linked in, once exported,
# would take the place of the shared library's in every library the process loads later
# (GDK and its libXext in the helper process). Only the copies of shared libraries' variables
# that the link places in the executable (copy relocations) may be defined there.
#   runtime_needs_test.sh EXECUTABLE...
set -euo pipefail

readonly ALLOWED_LIBRARIES=(
    libc.so.6 libm.so.6 ld-linux-x86-64.so.2 libpthread.so.0 libdl.so.2 librt.so.1
    libX11.so.6 libxcb.so.1 libfontconfig.so.1 libfreetype.so.6 libz.so.1
)
readonly NEWEST_GLIBC=2.34

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

(($# > 0)) || { echo "usage: $0 EXECUTABLE..." >&2; exit 2; }
for exe in "$@"; do
    [[ -f $exe ]] || { fail "$exe: missing"; continue; }
    needed=$(readelf -d -W "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [[ -n $needed ]] || fail "$exe: no NEEDED entries read"
    for library in $needed; do
        [[ " ${ALLOWED_LIBRARIES[*]} " == *" $library "* ]] || fail "$exe needs $library"
    done
    # The version needs section: "File: LIBRARY" lines, each followed by the versions of
    # it that the executable asks for.
    versions=$(readelf -V -W "$exe" |
        awk '/File: / { file = $0; sub(/.*File: /, "", file); sub(/ .*/, "", file) }
              /Name: / && file != "" { print file ":" $3 }')
    [[ $versions == *GLIBC_* ]] || fail "$exe: no version needs read"
    for entry in $versions; do
        version=${entry#*:}
        case $version in
            GLIBC_PRIVATE | GLIBCXX_* | CXXABI_* | GCC_*) fail "$exe needs $entry" ;;
            GLIBC_*)
                number=${version#GLIBC_}
                newest=$(printf '%s\n%s\n' "$number" "$NEWEST_GLIBC" | sort -V | tail -n 1)
                [[ $newest == "$NEWEST_GLIBC" ]] || fail "$exe needs $entry"
                ;;
        esac
    done
    # Defined dynamic symbols ("ADDRESS TYPE NAME"), each at the address of a copy relocation
    # (an alias such as environ shares its variable's address).
    copies=" $(readelf -r -W "$exe" | awk '$3 == "R_X86_64_COPY" { print $1 }' | tr '\n' ' ') "
    exported=$(nm -D --defined-only "$exe" | awk '$3 !~ /^(_edata|_end|__bss_start)$/ { print $1 ":" $3 }')
    for entry in $exported; do
        [[ $copies == *" ${entry%%:*} "* ]] || fail "$exe exports ${entry#*:}"
    done
    echo "$exe: $(echo $needed); $(echo "$versions" | sed 's/.*://' | sort -uV | tr '\n' ' ')"
done
((failures == 0))
