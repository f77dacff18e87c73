#!/usr/bin/env bash
# Re-renders the theme pictures from their SVG sources. The PNGs are kept in
# the tree, so this only has to run after a source changed. Needs rsvg-convert
# and ImageMagick's convert.
set -euo pipefail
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

# ttk draws an image element by repeating its centre and edges across the widget, one copy per
# repetition. With the 10-pixel centres of the sources that is thousands of copies for the
# notebook and the buttons at the first paint. The centres (and the edges along them) are
# therefore repeated here already, the way ttk would repeat them, so that a few copies fill
# a widget and every pixel stays the same. water.tcl keeps each element's requested size at
# the source picture's size with -width and -height.
#
# pretile FILE LEFT TOP RIGHT BOTTOM XTIMES YTIMES FORMAT: the centre of FILE (inside the
# given borders) repeated XTIMES across and YTIMES down, its edges with it.
pretile() {
    local file=$1 l=$2 t=$3 r=$4 b=$5 nx=$6 ny=$7 format=$8 w0 h0 cw0 ch0
    read -r w0 h0 < <(identify -format '%w %h' "$file")
    cw0=$((w0 - l - r))
    ch0=$((h0 - t - b))
    local args=() y h th x w tw row col cols
    for row in top middle bottom; do
        case $row in
            top) y=0 h=$t th=$t ;;
            middle) y=$t h=$ch0 th=$((ch0 * ny)) ;;
            bottom) y=$((t + ch0)) h=$b th=$b ;;
        esac
        ((th > 0)) || continue
        cols=()
        for col in left middle right; do
            case $col in
                left) x=0 w=$l tw=$l ;;
                middle) x=$l w=$cw0 tw=$((cw0 * nx)) ;;
                right) x=$((l + cw0)) w=$r tw=$r ;;
            esac
            ((w > 0 && tw > 0)) || continue
            cols+=("(" mpr:src -crop "${w}x${h}+${x}+${y}" +repage)
            ((tw > w)) && cols+=(-duplicate $((tw / w - 1)) +append)
            ((th > h)) && cols+=(-duplicate $((th / h - 1)) -append)
            cols+=(")")
        done
        args+=("(" "${cols[@]}" +append ")")
    done
    convert "$file" -write mpr:src +delete "${args[@]}" -background none -append "$format:$file"
}
for variant in light dark; do
    format=PNG32
    [[ $variant == light ]] && format=PNG24
    for png in "$here/../$variant"/button-*.png; do pretile "$png" 6 6 6 6 8 3 $format; done
    for png in "$here/../$variant"/tab-*.png; do pretile "$png" 6 6 6 2 8 1 $format; done
    pretile "$here/../$variant/frame.png" 6 6 6 6 10 10 $format
    for png in "$here/../$variant"/scroll-*.png; do pretile "$png" 5 5 5 5 1 15 $format; done
done
