# Lays out the data folders that the self-extracting executables carry:
#   bundle-<flavour>/locale/de/LC_MESSAGES/tovutoolsinstaller.mo  (compiled with msgfmt)
#   bundle-<flavour>/TK-Themes/...                                (copied)
#   bundle-<flavour>/tovu-icons/<size>/<name>.png                 (rasterised from SVG)
#   bundle-<flavour>/certs/cacert.pem    (Debian's CA certificates; the demo adds the test CA)
#   bundle-<flavour>/tcl8.6/, tk8.6/     (the part of Tcl's and Tk's script libraries
#                                         that the window uses; stays in the bundle)

set(TOVU_ICON_SIZES 32 48 64 128 256)
file(GLOB TOVU_ICON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/tovu-icons-src/*.svg)
file(GLOB_RECURSE TOVU_THEME_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/TK-Themes/*)
list(FILTER TOVU_THEME_FILES EXCLUDE REGEX "/theme/src/")
set(TOVU_PO ${CMAKE_SOURCE_DIR}/resources/locale/de/LC_MESSAGES/tovutoolsinstaller.po)
# The certificates of Debian's ca-certificates package, in the order of their names: not the
# machine's /etc/ssl/certs/ca-certificates.crt, which also holds the certificates its
# administrator added (and lacks those they turned off), so users would trust what the
# build machine trusts and two machines would build two executables.
file(GLOB TOVU_SYSTEM_CA CONFIGURE_DEPENDS /usr/share/ca-certificates/mozilla/*.crt)
if(NOT TOVU_SYSTEM_CA)
  message(FATAL_ERROR "no CA certificates in /usr/share/ca-certificates/mozilla (the "
                      "ca-certificates package)")
endif()

# Tcl's and Tk's script libraries, cut down to what the program loads, since the start-up
# unpacks every file at every run: no clock, history, safe interpreters, packages or
# message catalogues, no standard dialogs (the program has its own), and ttk's themes for
# X11 alone. Tk reads its standard widgets' bindings and ttk's at start; focus.tcl and
# word.tcl are loaded on first use (Tab traversal, word-wise cursor moves). No encoding
# files: the desktops' UTF-8 and the C locale's ISO 8859-1 are built into Tcl; a legacy
# locale's encoding would go in TOVU_TCL_ENCODINGS (files of encoding/, loaded on demand).
# Copied at configure time into the build tree, which the tests use as well.
set(TOVU_SCRIPT_LIBRARY ${CMAKE_BINARY_DIR}/script-library)
set(TOVU_TCL_SCRIPTS init.tcl auto.tcl package.tcl tclIndex word.tcl)
set(TOVU_TK_SCRIPTS tk.tcl tclIndex icons.tcl button.tcl entry.tcl listbox.tcl menu.tcl
    panedwindow.tcl scale.tcl scrlbar.tcl spinbox.tcl text.tcl focus.tcl
    ttk/ttk.tcl ttk/fonts.tcl ttk/cursors.tcl ttk/utils.tcl ttk/button.tcl
    ttk/menubutton.tcl ttk/scrollbar.tcl ttk/scale.tcl ttk/progress.tcl ttk/notebook.tcl
    ttk/panedwindow.tcl ttk/entry.tcl ttk/combobox.tcl ttk/spinbox.tcl ttk/treeview.tcl
    ttk/sizegrip.tcl ttk/defaults.tcl ttk/classicTheme.tcl ttk/altTheme.tcl
    ttk/clamTheme.tcl)
set(TOVU_TCL_ENCODINGS)
foreach(script ${TOVU_TCL_SCRIPTS})
  file(COPY ${TCL_SCRIPT_LIBRARY}/${script} DESTINATION ${TOVU_SCRIPT_LIBRARY}/tcl8.6)
endforeach()
foreach(encoding ${TOVU_TCL_ENCODINGS})
  file(COPY ${TCL_SCRIPT_LIBRARY}/encoding/${encoding}.enc
       DESTINATION ${TOVU_SCRIPT_LIBRARY}/tcl8.6/encoding)
endforeach()
foreach(script ${TOVU_TK_SCRIPTS})
  get_filename_component(folder ${script} DIRECTORY)
  file(COPY ${TK_SCRIPT_LIBRARY}/${script} DESTINATION ${TOVU_SCRIPT_LIBRARY}/tk8.6/${folder})
endforeach()

# The bundle's files that come from Debian's packages, each as BUNDLE_PATH=SOURCE[,SOURCE...],
# for the bill of materials.
set(TOVU_BUNDLED_FROM_DEBIAN)
foreach(script ${TOVU_TCL_SCRIPTS})
  list(APPEND TOVU_BUNDLED_FROM_DEBIAN tcl8.6/${script}=${TCL_SCRIPT_LIBRARY}/${script})
endforeach()
foreach(encoding ${TOVU_TCL_ENCODINGS})
  list(APPEND TOVU_BUNDLED_FROM_DEBIAN
       tcl8.6/encoding/${encoding}.enc=${TCL_SCRIPT_LIBRARY}/encoding/${encoding}.enc)
endforeach()
foreach(script ${TOVU_TK_SCRIPTS})
  list(APPEND TOVU_BUNDLED_FROM_DEBIAN tk8.6/${script}=${TK_SCRIPT_LIBRARY}/${script})
endforeach()
string(REPLACE ";" "," ca_sources "${TOVU_SYSTEM_CA}")
list(APPEND TOVU_BUNDLED_FROM_DEBIAN certs/cacert.pem=${ca_sources})

# Shared data: icons and the catalogue, made once and copied into each flavour.
set(TOVU_DATA ${CMAKE_BINARY_DIR}/bundle-data)
set(icon_outputs)
foreach(svg ${TOVU_ICON_SOURCES})
  get_filename_component(name ${svg} NAME_WE)
  foreach(size ${TOVU_ICON_SIZES})
    set(png ${TOVU_DATA}/tovu-icons/${size}/${name}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVU_DATA}/tovu-icons/${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND icon_outputs ${png})
  endforeach()
endforeach()
set(TOVU_MO ${TOVU_DATA}/locale/de/LC_MESSAGES/tovutoolsinstaller.mo)
add_custom_command(OUTPUT ${TOVU_MO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVU_DATA}/locale/de/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${TOVU_MO} ${TOVU_PO}
  DEPENDS ${TOVU_PO} VERBATIM)
add_custom_target(tovu_bundle_data DEPENDS ${icon_outputs} ${TOVU_MO})

foreach(flavour product demo)
  set(dir ${CMAKE_BINARY_DIR}/bundle-${flavour})
  if(flavour STREQUAL "demo")
    set(ca_parts ${TOVU_SYSTEM_CA} ${TOVU_TEST_CERTS}/ca.pem)
  else()
    set(ca_parts ${TOVU_SYSTEM_CA})
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bundle-${flavour}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/certs
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOVU_DATA}/locale ${dir}/locale
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOVU_DATA}/tovu-icons ${dir}/tovu-icons
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/TK-Themes ${dir}/TK-Themes
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/TK-Themes/theme/src
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOVU_SCRIPT_LIBRARY} ${dir}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ca_parts}" -DOUTPUT=${dir}/certs/cacert.pem
            -P ${CMAKE_SOURCE_DIR}/cmake/Concat.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/bundle-${flavour}.stamp
    DEPENDS tovu_bundle_data ${icon_outputs} ${TOVU_MO} ${TOVU_THEME_FILES}
            ${TOVU_SCRIPT_LIBRARY}/tcl8.6/init.tcl ${TOVU_SCRIPT_LIBRARY}/tk8.6/tk.tcl ${ca_parts}
    VERBATIM)
  add_custom_target(tovu_bundle_${flavour} DEPENDS ${CMAKE_BINARY_DIR}/bundle-${flavour}.stamp)
endforeach()
