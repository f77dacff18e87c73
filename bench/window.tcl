# Reference (a) of the start-up benchmark: the installer's main window written as the leanest
# plain wish script that draws it, with the same theme, icons, fonts, widgets, texts and
# packing. It builds everything before the first event and lets Tk map and paint the window
# once, at idle: no `update` after the log lines, no console output, no hover bindings. It
# does none of the installer's other start-up work (no bundle, no resource copy, no python3
# probes, no GDK for the centring; it centres on the screen Tk reports).
#
#   wish bench/window.tcl RESOURCES
#
# RESOURCES is a folder holding TK-Themes/ and tovu-icons/ (the demo build's bundle-demo/).

set resources [lindex $argv 0]
set width 450
set height 580

wm title . "tovutoolsinstaller v1.1.6"
set x [expr {([winfo screenwidth .] - $width) / 2}]
set y [expr {([winfo screenheight .] - $height) / 2}]
wm geometry . ${width}x${height}+$x+$y
. configure -bg #f8f9fa
set icon [image create photo -file [file join $resources tovu-icons 32 download.png]]
wm iconphoto . $icon
wm minsize . $width $height
source [file join $resources TK-Themes water.tcl]
set_theme light

# Header
set h #2c3e50
frame .header -bg $h -height 70
pack .header -fill x -pady {0 0}
pack propagate .header 0
frame .header.body -bg $h
pack .header.body -fill both -expand 1 -padx 15 -pady 12
frame .header.body.left -bg $h
pack .header.body.left -side left -anchor w
set row .header.body.left.title_row
frame $row -bg $h
pack $row -anchor w
label $row.icon -text "\U1F527" -font {Helvetica 18} -bg $h -fg white
pack $row.icon -side left -padx {0 8}
frame $row.titles -bg $h
pack $row.titles -side left
label $row.titles.title -text "Tovu Tools Installer" -font {Helvetica 14 bold} -bg $h \
    -fg white -pady 4
pack $row.titles.title -anchor w
label $row.titles.subtitle -text "v 1.1.6 \u2022 Linux App Installer" -font {Helvetica 9} \
    -bg $h -fg #bdc3c7
pack $row.titles.subtitle -anchor w
frame .header.body.right -bg $h
pack .header.body.right -side right -anchor e
label .header.body.right.system -text "System: Debian" -font {Helvetica 11} -bg $h -fg #ecf0f1
pack .header.body.right.system -anchor e
label .header.body.right.status -text "" -font {Helvetica 10} -bg $h
pack .header.body.right.status -anchor e -pady {2 0}
frame .separator -height 1 -bg #34495e
pack .separator -fill x -pady 0

# Notebook and the projects tab
ttk::notebook .notebook
pack .notebook -fill both -expand 1 -padx 15 -pady {10 10}
ttk::frame .notebook.projects
.notebook add .notebook.projects -text Applications
canvas .notebook.projects.canvas -bg #f8f9fa
ttk::scrollbar .notebook.projects.scrollbar -orient vertical \
    -command {.notebook.projects.canvas yview}
set cards .notebook.projects.canvas.cards
frame $cards -bg #f8f9fa
bind $cards <Configure> {
    .notebook.projects.canvas configure -scrollregion [.notebook.projects.canvas bbox all]
}
.notebook.projects.canvas create window 0 0 -window $cards -anchor nw
.notebook.projects.canvas configure -yscrollcommand {.notebook.projects.scrollbar set}
pack .notebook.projects.canvas -side left -fill both -expand 1
pack .notebook.projects.scrollbar -side right -fill y

proc card {index name description icon_file} {
    global cards resources
    set card $cards.card$index
    frame $card -bg #f8f9fa
    pack $card -fill x -padx 10 -pady 5
    set c $card.content
    frame $c -bg #ffffff -relief solid -bd 1
    pack $c -fill x -padx 5 -pady 2
    frame $c.header -bg #ffffff
    pack $c.header -fill x -padx 15 -pady {15 5}
    label $c.header.icon -bg #ffffff \
        -image [image create photo -file [file join $resources tovu-icons 48 $icon_file]]
    pack $c.header.icon -side left -padx {0 10}
    frame $c.header.titles -bg #ffffff
    pack $c.header.titles -side left -fill x -expand 1
    label $c.header.titles.title -text $name -font {Helvetica 14 bold} -bg #ffffff \
        -fg #2c3e50 -anchor w
    pack $c.header.titles.title -fill x
    label $c.header.titles.description -text $description -font {Helvetica 10} -bg #ffffff \
        -fg #7f8c8d -anchor w -wraplength 300
    pack $c.header.titles.description -fill x
    frame $c.status -bg #ffffff
    pack $c.status -fill x -padx 15 -pady {5 15}
    label $c.status.status -text "\u2753 Checking..." -font {Helvetica 10} -bg #ffffff \
        -fg #95a5a6 -anchor w
    pack $c.status.status -fill x
    label $c.status.version -text "Version: Checking..." -font {Helvetica 9} -bg #ffffff \
        -fg #95a5a6 -anchor w
    pack $c.status.version -fill x
}
card 0 Tarn-Ix "WireGuard VPN Manager with GUI" wg_vpn.png
card 1 Skrivo "System Log Viewer with GUI" log.png

# The log tab, with its five start lines
ttk::frame .notebook.log
.notebook add .notebook.log -text "Installation Log"
frame .notebook.log.container
pack .notebook.log.container -fill both -expand 1 -padx 10 -pady 10
pack propagate .notebook.log.container 0
set log .notebook.log.container.text
text $log -wrap word -font {Consolas 9} -bg #1e1e1e -fg #d4d4d4 -insertbackground white \
    -selectbackground #264f78
ttk::scrollbar .notebook.log.container.scrollbar -orient vertical -command [list $log yview]
$log configure -yscrollcommand {.notebook.log.container.scrollbar set}
pack $log -side left -fill both -expand 1
pack .notebook.log.container.scrollbar -side right -fill y
frame .notebook.log.controls
pack .notebook.log.controls -fill x -padx 10 -pady {5 0}
ttk::button .notebook.log.controls.clear -text "Clear Log" -command [list $log delete 1.0 end]
pack .notebook.log.controls.clear -side right -pady {0 10}
proc log_message {message} {
    global log
    $log insert end "\[[clock format [clock seconds] -format %H:%M:%S]\] $message\n"
}
log_message "=== tovutoolsinstaller v 1.1.6 ==="
log_message "Working directory: [pwd]"
log_message "Icons directory: [file join [pwd] tovu-icons]"
log_message "Detected OS: Debian"
log_message "Ready for installation..."

# Progress section
ttk::labelframe .progress -text Progress -padding 10
pack .progress -fill x -padx 15 -pady 10
frame .progress.row
pack .progress.row -fill x
label .progress.row.icon -text "" -width 50 -image $icon
pack .progress.row.icon -side left -padx {0 10}
label .progress.row.label -text "Ready for installation..." -font {Helvetica 10} -fg blue \
    -anchor w
pack .progress.row.label -side left -fill x -expand 1

# Button row
frame .buttons -bg #f8f9fa
pack .buttons -fill x -padx 15 -pady {5 10}
foreach {style fg map} {
    Install.TButton #27ae60 {active #14542f pressed #1e8449}
    Uninstall.TButton #e74c3c {active #7d3b34 pressed #c0392b}
    Refresh.TButton #3498db {active #1e3747 pressed #2980b9}
} {
    ttk::style configure $style -foreground $fg -font {Helvetica 11}
    ttk::style map $style -foreground $map
}
ttk::button .buttons.install -text Install/Update -style Install.TButton -padding 8
pack .buttons.install -side left -padx {0 10}
ttk::button .buttons.uninstall -text Uninstall -style Uninstall.TButton -padding 8
pack .buttons.uninstall -side left -padx {0 10}
ttk::button .buttons.refresh -text "Refresh Status" -style Refresh.TButton -padding 8
pack .buttons.refresh -side right
