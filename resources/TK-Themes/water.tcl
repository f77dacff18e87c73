# Water: a calm, light ttk theme with a dark variant.
#
#   source /path/to/water.tcl
#   set_theme light    ;# or: set_theme dark
#
# Each variant is built on top of "clam" the first time it is asked for. The
# palettes live in theme/light.tcl and theme/dark.tcl, the pictures that the
# variants load in theme/light/ and theme/dark/.
#
# The pictures repeat their centres many times over (theme/src/render.sh), so that
# ttk fills a widget with a few copies of them instead of thousands; -width and
# -height keep each element's requested size at that of one repetition.

package require Tk 8.6-

namespace eval ttk::theme::water {
    # Resolved while the file is being sourced, so it works from any folder.
    variable dir [file join [file dirname [file normalize [info script]]] theme]
    variable palettes
    array set palettes {}
}

source [file join $ttk::theme::water::dir light.tcl]
source [file join $ttk::theme::water::dir dark.tcl]

# Loads the PNGs of one variant as photo images named water-<variant>-<file>
# and returns them as a dictionary file name -> image.
proc ttk::theme::water::load_images {variant} {
    variable dir
    set images [dict create]
    foreach file [glob -directory [file join $dir $variant] *.png] {
        set name [file rootname [file tail $file]]
        set image water-$variant-$name
        if {$image ni [image names]} {
            image create photo $image -file $file
        }
        dict set images $name $image
    }
    return $images
}

# Creates the ttk theme water-<variant> from the palette that
# theme/<variant>.tcl registered.
proc ttk::theme::water::create {variant} {
    variable palettes
    set c $palettes($variant)
    set I [load_images $variant]
    # A one-pixel picture in the border colour, tiled for separators.
    set line water-$variant-line
    if {$line ni [image names]} {
        image create photo $line -width 1 -height 1
    }
    $line put [dict get $c border]
    dict set I line $line

    ttk::style theme create water-$variant -parent clam -settings {
        # Flat defaults for everything that still comes from clam.
        ttk::style configure . \
            -background [dict get $c bg] \
            -foreground [dict get $c fg] \
            -bordercolor [dict get $c border] \
            -lightcolor [dict get $c bg] \
            -darkcolor [dict get $c bg] \
            -troughcolor [dict get $c track] \
            -focuscolor [dict get $c accent] \
            -selectbackground [dict get $c accent] \
            -selectforeground [dict get $c selectfg] \
            -selectborderwidth 0 \
            -fieldbackground [dict get $c field] \
            -insertcolor [dict get $c fg] \
            -insertwidth 1 \
            -arrowcolor [dict get $c muted] \
            -font TkDefaultFont \
            -relief flat
        ttk::style map . \
            -background [list disabled [dict get $c bg]] \
            -foreground [list disabled [dict get $c disabledfg]] \
            -selectbackground [list !focus [dict get $c muted]]

        ttk::style configure TFrame -background [dict get $c bg]
        ttk::style configure TLabel \
            -background [dict get $c bg] -foreground [dict get $c fg]

        # Buttons: a rounded picture per state. The background fill under it
        # keeps the anti-aliased corners clean on the window's surface.
        ttk::style element create Button.button image [list \
            [dict get $I button-rest] \
            disabled [dict get $I button-disabled] \
            pressed [dict get $I button-pressed] \
            active [dict get $I button-hover] \
            focus [dict get $I button-focus] \
        ] -border 6 -padding 3 -sticky nsew -width 22 -height 22
        ttk::style layout TButton {
            Button.background -sticky nsew -children {
                Button.button -sticky nsew -children {
                    Button.padding -sticky nsew -children {
                        Button.label -expand 1
                    }
                }
            }
        }
        ttk::style configure TButton \
            -anchor center -width -10 -padding {10 4} \
            -background [dict get $c bg] -foreground [dict get $c fg]
        ttk::style map TButton -foreground [list disabled [dict get $c disabledfg]]

        # Notebook: rounded tabs over a thin bordered pane. The selected tab
        # reaches one pixel down over the pane's border, so the two merge.
        ttk::style element create Notebook.client image [dict get $I frame] \
            -border 6 -padding 3 -sticky nsew -width 22 -height 22
        ttk::style element create Notebook.tab image [list \
            [dict get $I tab-rest] \
            selected [dict get $I tab-selected] \
            active [dict get $I tab-hover] \
        ] -border {6 6 6 2} -padding 0 -sticky nsew -width 22 -height 22
        ttk::style layout TNotebook {
            Notebook.background -sticky nsew -children {
                Notebook.client -sticky nsew
            }
        }
        ttk::style layout TNotebook.Tab {
            Notebook.tab -sticky nsew -children {
                Notebook.padding -side top -sticky nsew -children {
                    Notebook.label -side top -sticky {}
                }
            }
        }
        ttk::style configure TNotebook \
            -background [dict get $c bg] -tabmargins {6 4 6 0} -tabposition nw
        ttk::style configure TNotebook.Tab \
            -padding {14 5 14 5} -background [dict get $c bg] \
            -foreground [dict get $c muted]
        ttk::style map TNotebook.Tab \
            -expand [list selected {0 0 0 1}] \
            -foreground [list \
                selected [dict get $c fg] \
                active [dict get $c fg] \
                disabled [dict get $c disabledfg]]

        # Labelframe: the same thin rounded border, its caption on the line.
        ttk::style element create Labelframe.border image [dict get $I frame] \
            -border 6 -padding 4 -sticky nsew -width 22 -height 22
        ttk::style layout TLabelframe {
            Labelframe.border -sticky nsew
        }
        ttk::style layout TLabelframe.Label {
            Label.fill -sticky nsew -children {
                Label.padding -sticky nsew -children {
                    Label.text -sticky nsew
                }
            }
        }
        ttk::style configure TLabelframe \
            -background [dict get $c bg] -labeloutside false -labelmargins {10 0 10 0}
        ttk::style configure TLabelframe.Label \
            -background [dict get $c bg] -foreground [dict get $c muted] -padding {4 0}

        # Scrollbars: a slim pill on a faint track, without arrows.
        ttk::style element create Vertical.Scrollbar.trough image \
            [dict get $I scroll-trough] -border 5 -padding 0 -sticky ns -width 10 -height 20
        ttk::style element create Vertical.Scrollbar.thumb image [list \
            [dict get $I scroll-thumb] \
            pressed [dict get $I scroll-thumb-pressed] \
            active [dict get $I scroll-thumb-hover] \
        ] -border 5 -sticky ns -width 10 -height 20
        ttk::style layout Vertical.TScrollbar {
            Vertical.Scrollbar.trough -sticky ns -children {
                Vertical.Scrollbar.thumb -expand 1 -sticky nsew
            }
        }
        # Horizontal ones keep clam's elements, in the same colours.
        ttk::style layout Horizontal.TScrollbar {
            Horizontal.Scrollbar.trough -sticky ew -children {
                Horizontal.Scrollbar.thumb -expand 1 -sticky nsew
            }
        }
        ttk::style configure TScrollbar \
            -background [dict get $c thumb] -troughcolor [dict get $c track] \
            -bordercolor [dict get $c track] -lightcolor [dict get $c thumb] \
            -darkcolor [dict get $c thumb] -arrowcolor [dict get $c muted] \
            -arrowsize 8 -gripcount 0
        ttk::style map TScrollbar \
            -background [list pressed [dict get $c accent] active [dict get $c thumbhover]] \
            -lightcolor [list pressed [dict get $c accent] active [dict get $c thumbhover]] \
            -darkcolor [list pressed [dict get $c accent] active [dict get $c thumbhover]]

        # Separators: a plain line in the border colour.
        ttk::style element create Separator.separator image [dict get $I line] \
            -sticky nsew

        # Clam-drawn widgets, in the same colours.
        ttk::style configure TEntry -padding 4
        ttk::style map TEntry \
            -bordercolor [list focus [dict get $c accent]] \
            -lightcolor [list focus [dict get $c field]] \
            -darkcolor [list focus [dict get $c field]]
        ttk::style configure TCombobox -padding 4 -arrowsize 12
        ttk::style map TCombobox \
            -bordercolor [list focus [dict get $c accent]] \
            -fieldbackground [list readonly [dict get $c field]] \
            -background [list active [dict get $c field] pressed [dict get $c field]]
        ttk::style configure TCheckbutton -padding 2 \
            -indicatorbackground [dict get $c field] -indicatorforeground [dict get $c accent]
        ttk::style configure TRadiobutton -padding 2 \
            -indicatorbackground [dict get $c field] -indicatorforeground [dict get $c accent]
        ttk::style configure TProgressbar \
            -background [dict get $c accent] -troughcolor [dict get $c track] \
            -bordercolor [dict get $c border] -lightcolor [dict get $c accent] \
            -darkcolor [dict get $c accent]
        ttk::style configure Treeview \
            -background [dict get $c field] -fieldbackground [dict get $c field]
        ttk::style map Treeview \
            -background [list selected [dict get $c accent]] \
            -foreground [list selected [dict get $c selectfg]]
        ttk::style configure Heading -padding 4 -background [dict get $c bg]
        ttk::style configure Sash -sashthickness 6 -gripcount 0
    }
}

# Gives the classic Tk widgets (frames, labels, text, canvas) that set no
# colours of their own the variant's colours, so they sit on the ttk surfaces
# without a grey edge. Widgets with colours of their own keep them. Through the
# option database only, for the widgets made from now on: cheaper at start than
# tk_setPalette, which also walks and recolours every existing widget.
proc ttk::theme::water::recolor_classic_widgets {variant} {
    variable palettes
    set c $palettes($variant)
    foreach {option key} {
        background bg  foreground fg  activeBackground activebg
        activeForeground fg  disabledForeground disabledfg
        highlightBackground bg  highlightColor accent  insertBackground fg
        selectBackground accent  selectForeground selectfg  troughColor track
    } {
        option add *$option [dict get $c $key] widgetDefault
    }
}

# Makes water-light or water-dark the current ttk theme, creating it first if
# needed.
proc set_theme {mode} {
    if {$mode ni {light dark}} {
        return -code error "unknown theme mode \"$mode\": must be light or dark"
    }
    if {"water-$mode" ni [ttk::style theme names]} {
        ttk::theme::water::create $mode
    }
    ttk::style theme use water-$mode
    ttk::theme::water::recolor_classic_widgets $mode
}
