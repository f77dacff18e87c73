# Water, dark variant: charcoal surfaces, slightly lighter controls, the same
# blue accent a little brighter. The pictures in dark/ are drawn in the same
# colours (sources in src/dark/).

set ttk::theme::water::palettes(dark) [dict create \
    bg          "#1f2328" \
    fg          "#e2e6ea" \
    muted       "#9aa5b1" \
    disabledfg  "#5f6873" \
    border      "#3a424b" \
    accent      "#4aa3df" \
    selectfg    "#ffffff" \
    field       "#2b3138" \
    track       "#282d33" \
    thumb       "#4d5660" \
    thumbhover  "#66717d" \
    activebg    "#313c47" \
]
