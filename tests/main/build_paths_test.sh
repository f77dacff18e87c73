#!/usr/bin/env bash
# Checks that the programs, debug information included, carry neither the source folder nor
# the build folder: a clone in another folder must build the same bytes (the build id follows
# the debug information).
#   build_paths_test.sh SOURCE_DIR BUILD_DIR PROGRAM...
set -euo pipefail

(($# > 2)) || { echo "usage: $0 SOURCE_DIR BUILD_DIR PROGRAM..." >&2; exit 2; }
source_dir=$(realpath -- "$1")
build_dir=$(realpath -- "$2")
shift 2
failures=0
for program in "$@"; do
    for folder in "$source_dir" "$build_dir"; do
        # The folder as a whole path component, so /work/x does not match /work/xy.
        # All of the output is read (grep -q would end the pipe early and fail it).
        named=$(strings -a -- "$program" |
            grep -E "^(.*[^[:alnum:]_.-])?${folder//./\\.}(/|$)" || true)
        if [[ -n $named ]]; then
            echo "FAIL: $program names $folder:"
            head -n 3 <<<"$named"
            failures=$((failures + 1))
        fi
    done
done
((failures == 0)) || exit 1
echo "ok: $# programs name neither $source_dir nor $build_dir"
