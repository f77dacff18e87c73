# The libraries linked into the program. The shipped executables depend at run time only on
# the C library, libX11 and libxcb, fontconfig, freetype and zlib, which every desktop
# distribution has: Tcl, Tk, libXft, libXrender, libXext, libXss, libcurl, OpenSSL and the C++
# runtime are linked in statically.
#
#   tovu::curl     static libcurl (HTTP and HTTPS alone) over static OpenSSL and zlib, built
#                  from Debian's source packages by tools/lib/build-deps into a cache that
#                  every build folder shares
#   tovu::tcltk    Debian's static Tcl and Tk with the X11 libraries they call
#   tovu_portable_executable(<target>)   links the C++ runtime statically into <target>

set(TOVU_DEPS_CACHE ${CMAKE_SOURCE_DIR}/build-deps CACHE PATH
    "Folder that caches the dependencies built from source, shared by the build folders")

execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/lib/build-deps ${TOVU_DEPS_CACHE}
                OUTPUT_VARIABLE deps_prefixes OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE deps_result)
# One line each: "openssl PREFIX", "curl PREFIX".
string(REPLACE "\n" ";" deps_lines "${deps_prefixes}")
foreach(line IN LISTS deps_lines)
  if(line MATCHES "^(openssl|curl) (.+)$")
    string(TOUPPER ${CMAKE_MATCH_1} name)
    set(TOVU_${name}_PREFIX ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT deps_result EQUAL 0 OR NOT EXISTS ${TOVU_CURL_PREFIX}/lib/libcurl.a
   OR NOT EXISTS ${TOVU_OPENSSL_PREFIX}/lib/libssl.a)
  message(FATAL_ERROR "could not build OpenSSL and libcurl (tools/lib/build-deps ${TOVU_DEPS_CACHE})")
endif()
message(STATUS "OpenSSL: ${TOVU_OPENSSL_PREFIX}")
message(STATUS "libcurl: ${TOVU_CURL_PREFIX}")
# The headers of the libraries in the cache are named from it as "build-deps/...", wherever the
# cache lies (in the checkout, or elsewhere as tools/reproduce has it), so that its place does
# not reach the debug information and the build id. Given after the maps of the source and
# build folders, so that it wins where the cache lies inside one of them.
file(REAL_PATH "${TOVU_DEPS_CACHE}" deps_cache_folder)
add_compile_options(-ffile-prefix-map=${deps_cache_folder}=build-deps)

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Imported static libraries with their own dependencies, so that the link line lists each
# after the archives that use it.
function(tovu_static_library name path)
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${path}
                        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
tovu_static_library(tovu::crypto ${TOVU_OPENSSL_PREFIX}/lib/libcrypto.a Threads::Threads)
tovu_static_library(tovu::ssl ${TOVU_OPENSSL_PREFIX}/lib/libssl.a tovu::crypto)
set_target_properties(tovu::ssl PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${TOVU_OPENSSL_PREFIX}/include)
tovu_static_library(tovu::curl ${TOVU_CURL_PREFIX}/lib/libcurl.a tovu::ssl ZLIB::ZLIB
                    Threads::Threads)
set_target_properties(tovu::curl PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${TOVU_CURL_PREFIX}/include
                      INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)

find_path(TCL_INCLUDE tcl.h PATHS /usr/include/tcl8.6 REQUIRED)
find_library(TCL_STATIC_LIB libtcl8.6.a REQUIRED)
find_library(TK_STATIC_LIB libtk8.6.a REQUIRED)
# What Debian's tkConfig.sh gives as TK_LIBS. libX11 (with libxcb), fontconfig and freetype
# stay shared: every desktop has them. libXft, libXrender, libXext and libXss are linked in:
# not every desktop has them, and where they are, libXft may be older than 2.3.5, which draws
# no colour emoji. Their symbols are not exported, so GDK in the helper process still binds to
# its own shared copies.
find_package(X11 REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(Freetype REQUIRED)
find_library(XFT_STATIC_LIB libXft.a REQUIRED)
find_library(XRENDER_STATIC_LIB libXrender.a REQUIRED)
find_library(XEXT_STATIC_LIB libXext.a REQUIRED)
find_library(XSS_STATIC_LIB libXss.a REQUIRED)
tovu_static_library(tovu::xrender ${XRENDER_STATIC_LIB} X11::X11)
tovu_static_library(tovu::xft ${XFT_STATIC_LIB} tovu::xrender Fontconfig::Fontconfig
                    Freetype::Freetype X11::X11)
tovu_static_library(tovu::xext ${XEXT_STATIC_LIB} X11::X11)
tovu_static_library(tovu::xss ${XSS_STATIC_LIB} tovu::xext X11::X11)
tovu_static_library(tovu::tcl ${TCL_STATIC_LIB} ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} m)
tovu_static_library(tovu::tk ${TK_STATIC_LIB} tovu::tcl tovu::xss tovu::xext tovu::xft X11::X11
                    Fontconfig::Fontconfig Freetype::Freetype ZLIB::ZLIB Threads::Threads m)
add_library(tovu_tcltk INTERFACE)
target_include_directories(tovu_tcltk SYSTEM INTERFACE ${TCL_INCLUDE})
target_link_libraries(tovu_tcltk INTERFACE tovu::tk tovu::tcl)
add_library(tovu::tcltk ALIAS tovu_tcltk)

# Tcl's and Tk's script libraries, which travel in the bundle (see Resources.cmake).
find_path(TCL_SCRIPT_LIBRARY init.tcl PATHS /usr/share/tcltk/tcl8.6 NO_DEFAULT_PATH REQUIRED)
find_path(TK_SCRIPT_LIBRARY tk.tcl PATHS /usr/share/tcltk/tk8.6 NO_DEFAULT_PATH REQUIRED)

# The C++ runtime linked in, so the executable needs no libstdc++ or libgcc_s, and unused
# sections dropped. src/main/glibc_compat.c keeps the needs on the C library at 2.34: GCC's
# static unwinder calls _dl_find_object (new in 2.35), and Tk calls hypot (a new version in
# 2.35). The sanitizers want the shared runtime, so a sanitized build links as usual.
function(tovu_portable_executable target)
  if(TOVU_SANITIZE)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/main/glibc_compat.c)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
                      -Wl,--gc-sections -Wl,--wrap=hypot)
endfunction()
