# Lays out the data folders that the self-extracting executables carry:
#   bundle-<flavour>/locale/de/LC_MESSAGES/tovutoolsinstaller.mo  (compiled with msgfmt)
#   bundle-<flavour>/TK-Themes/...                                (copied)
#   bundle-<flavour>/tovu-icons/<size>/<name>.png                 (rasterised from SVG)
#   bundle-<flavour>/certs/cacert.pem    (system CA bundle; the demo adds the test CA)

set(TOVU_ICON_SIZES 32 48 64 128 256)
file(GLOB TOVU_ICON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/tovu-icons-src/*.svg)
file(GLOB_RECURSE TOVU_THEME_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/TK-Themes/*)
list(FILTER TOVU_THEME_FILES EXCLUDE REGEX "/theme/src/")
set(TOVU_PO ${CMAKE_SOURCE_DIR}/resources/locale/de/LC_MESSAGES/tovutoolsinstaller.po)
set(TOVU_SYSTEM_CA /etc/ssl/certs/ca-certificates.crt)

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
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ca_parts}" -DOUTPUT=${dir}/certs/cacert.pem
            -P ${CMAKE_SOURCE_DIR}/cmake/Concat.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/bundle-${flavour}.stamp
    DEPENDS tovu_bundle_data ${icon_outputs} ${TOVU_MO} ${TOVU_THEME_FILES}
    VERBATIM)
  add_custom_target(tovu_bundle_${flavour} DEPENDS ${CMAKE_BINARY_DIR}/bundle-${flavour}.stamp)
endforeach()
