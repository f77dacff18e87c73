# The reference window of the start-up and memory benchmarks: what plain wish needs to show
# a window of the installer's size holding a ttk notebook with two tabs.
wm title . "Reference"
wm geometry . 450x580
ttk::notebook .notebook
.notebook add [ttk::frame .notebook.projects] -text Projects
.notebook add [ttk::frame .notebook.log] -text Log
pack .notebook -fill both -expand 1 -padx 15 -pady 10
