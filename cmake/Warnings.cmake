# Project-wide compile options: warnings on everything we own, sanitizers in the test build.
add_library(tamsel_options INTERFACE)
target_compile_options(tamsel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Wformat=2)
# -pthread on every unit, as libsecret's and GTK's flags have it: a precompiled header is used
# only where its users agree on the macros it saw (_REENTRANT here).
target_compile_options(tamsel_options INTERFACE -pthread)
target_link_options(tamsel_options INTERFACE -pthread)
# lld links the sanitizer programs (a test program ~300 MB) several times faster than ld.bfd.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAMSEL_HAVE_LLD)
if(TAMSEL_HAVE_LLD)
  target_link_options(tamsel_options INTERFACE -fuse-ld=lld)
endif()
if(TAMSEL_WERROR)
  target_compile_options(tamsel_options INTERFACE -Werror)
endif()
if(TAMSEL_SANITIZE)
  target_compile_options(tamsel_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tamsel_options INTERFACE -fsanitize=address,undefined)
  # The sanitizer programs are large (a test program ~300 MB) and every test case starts one
  # anew: without position independence they carry no relative relocations to apply at each
  # start (the start takes about half the time), and compressed debug information halves
  # them on disk. Both are link options only, so no object is compiled again.
  target_link_options(tamsel_options INTERFACE -no-pie -Wl,--compress-debug-sections=zlib)
endif()

# tamsel_module(<target> <dir> [RECURSE] [EXCLUDE <file>...]): a static library of every .cpp
# in <dir> (and its subfolders with RECURSE) but the excluded ones (absolute paths), so that
# adding a module file needs no build edit.
function(tamsel_module target dir)
  cmake_parse_arguments(_mod "RECURSE" "" "EXCLUDE" ${ARGN})
  if(_mod_RECURSE)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  if(_mod_EXCLUDE)
    list(REMOVE_ITEM _srcs ${_mod_EXCLUDE})
  endif()
  if(NOT _srcs)
    # A folder without sources yet still gives a library to link against.
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${_stub}" "")
    set(_srcs "${_stub}")
  endif()
  add_library(${target} STATIC ${_srcs})
  target_link_libraries(${target} PUBLIC tamsel_options)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
