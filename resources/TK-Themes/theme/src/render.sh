#!/bin/sh
# Re-renders the theme pictures from their SVG sources. The PNGs are kept in
# the tree, so this only has to run after a source changed. Needs rsvg-convert.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for variant in light dark; do
    mkdir -p "$here/../$variant"
    for svg in "$here/$variant"/*.svg; do
        name=$(basename "$svg" .svg)
        # Without -w/-h the picture keeps the pixel size that the SVG declares.
        rsvg-convert "$svg" -o "$here/../$variant/$name.png"
    done
done
