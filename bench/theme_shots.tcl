# Screenshots of the reference window (bench/window.tcl) in the states that the theme's
# pictures draw: the projects and log tabs, a button at rest, active, pressed, focused and
# disabled, the scrollbar thumb at rest, active and pressed, a hovered tab and a window
# twice the size; first in the light variant, then in the dark one. Used to prove that a
# change to the theme's pictures leaves every pixel as it was:
#
#   wish bench/theme_shots.tcl RESOURCES_BEFORE before/
#   wish bench/theme_shots.tcl RESOURCES_AFTER after/
#   for f in before/*.png; do compare -metric AE "$f" "after/${f#before/}" null:; echo; done
#
# Needs ImageMagick's import and a display.
set out [lindex $argv 1]
set argv [list [lindex $argv 0]]
source [file join [file dirname [info script]] window.tcl]

proc shot {name} {
    global out
    update
    after 150
    update
    exec import -window [winfo id .] -silent [file join $out $name.png]
}

proc states {variant} {
    shot $variant-projects
    foreach state {active pressed focus disabled} {
        .buttons.install state $state
        shot $variant-button-$state
        .buttons.install state !$state
    }
    .notebook select .notebook.log
    for {set i 0} {$i < 60} {incr i} {
        .notebook.log.container.text insert end "line $i\n"
    }
    shot $variant-log
    .notebook.log.container.scrollbar state active
    shot $variant-log-thumb-active
    .notebook.log.container.scrollbar state pressed
    shot $variant-log-thumb-pressed
    .notebook.log.container.scrollbar state {!active !pressed}
    .notebook select .notebook.projects
    ttk::notebook::ActivateTab .notebook 1
    shot $variant-tab-hover
    wm geometry . 900x900
    shot $variant-large
    wm geometry . 450x580
}

states light
set_theme dark
states dark
exit
