# Water, light variant: white and very light grey surfaces, thin grey borders,
# a soft blue accent. The pictures in light/ are drawn in the same colours
# (sources in src/light/).

set ttk::theme::water::palettes(light) [dict create \
    bg          "#f8f9fa" \
    fg          "#2c3e50" \
    muted       "#5d6d7e" \
    disabledfg  "#a3adb8" \
    border      "#d5dbe1" \
    accent      "#3498db" \
    selectfg    "#ffffff" \
    field       "#ffffff" \
    track       "#eceff2" \
    thumb       "#c3ccd5" \
    thumbhover  "#9eabb8" \
    activebg    "#eef6fd" \
]
