#!/bin/sh
# Re-renders the theme pictures from their SVG sources. The PNGs are kept in
# the tree, so this only has to run after a source changed. Needs rsvg-convert
# and ImageMagick's convert.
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

# The light pictures are made opaque on the colour they are always drawn on: Tk on X11
# draws a partly transparent picture by reading the screen back, tile by tile, which
# delays the window's first paint.
light=$here/../light
for png in "$light"/button-*.png "$light"/frame.png "$light"/tab-*.png; do
    convert "$png" -background '#f8f9fa' -alpha remove -alpha off "PNG24:$png"
done
for png in "$light"/scroll-thumb*.png; do
    convert "$png" -background '#eceff2' -alpha remove -alpha off "PNG24:$png"
done
