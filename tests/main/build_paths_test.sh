#!/usr/bin/env bash
# Checks that the programs, debug information included, carry neither the source folder, nor
# the build folder, nor the folder of the dependencies built from source: a clone in another
# folder, with its cache of dependencies anywhere, must build the same bytes (the build id
# follows the debug information). The dependencies' headers are named as "build-deps/...",
# the name they get where the cache lies in the checkout.
#   build_paths_test.sh SOURCE_DIR BUILD_DIR DEPS_DIR PROGRAM...
set -euo pipefail

(($# > 3)) || { echo "usage: $0 SOURCE_DIR BUILD_DIR DEPS_DIR PROGRAM..." >&2; exit 2; }
source_dir=$(realpath -- "$1")
build_dir=$(realpath -- "$2")
deps_dir=$(realpath -- "$3")
shift 3
failures=0
for program in "$@"; do
    # Read once: the programs are tens of MB with their debug information.
    texts=$(strings -a -- "$program")
    named=$(grep -E '/prefix/include(/|$)' <<<"$texts" | grep -v '^build-deps/' || true)
    if [[ -n $named ]]; then
        echo "FAIL: $program names the dependencies' headers otherwise than from build-deps/:"
        head -n 3 <<<"$named"
        failures=$((failures + 1))
    fi
    for folder in "$source_dir" "$build_dir" "$deps_dir"; do
        # The folder as a whole path component, so /work/x does not match /work/xy.
        named=$(grep -E "^(.*[^[:alnum:]_.-])?${folder//./\\.}(/|$)" <<<"$texts" || true)
        if [[ -n $named ]]; then
            echo "FAIL: $program names $folder:"
            head -n 3 <<<"$named"
            failures=$((failures + 1))
        fi
    done
done
((failures == 0)) || exit 1
echo "ok: $# programs name none of $source_dir, $build_dir and $deps_dir"
