# Unity builds: in the unoptimised build, several units of a target compile as one, so the
# inline and template functions they share (containers, strings, GoogleTest) are generated
# once per batch instead of once per file. Code generation is most of a Debug unit's time.
# Off in the optimised builds, where every source still compiles alone.
string(COMPARE EQUAL "${CMAKE_BUILD_TYPE}" Debug _unity_default)
option(TAMSEL_UNITY "Compile a target's sources in batches (unity build)" ${_unity_default})

# Library files compiled as one unit, at most this many (the test programs' own count is in
# tests/CMakeLists.txt).
set(TAMSEL_UNITY_LIBRARY_BATCH 6 CACHE STRING "Library files per unity batch")

# Writes a batch file only when its text changes, so that a reconfigure rebuilds nothing.
function(_tamsel_unity_write path content)
  if(EXISTS ${path})
    file(READ ${path} _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# tamsel_unity(<batch size> <target>...): batches of at most <batch size> sources (0: all of a
# target's in one), one folder's files together. A batch's peak memory grows with its size:
# see README ("What the figures rest on"). The batch files are our own rather than CMake's
# UNITY_BUILD ones: those include their sources by absolute path, which ccache cannot rewrite,
# so a clone in another folder would miss every batch; ours name the sources from the project
# root (found through the -I<root> every unit has), and CCACHE_BASEDIR makes the rest of the
# command alike.
function(tamsel_unity batch)
  foreach(_target ${ARGN})
    get_target_property(_srcs ${_target} SOURCES)
    get_target_property(_src_dir ${_target} SOURCE_DIR)
    get_target_property(_bin_dir ${_target} BINARY_DIR)
    set(_folder ${_bin_dir}/${_target}_unity)
    set(_units)
    if(TAMSEL_UNITY)
      foreach(_s ${_srcs})
        cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_src_dir} NORMALIZE OUTPUT_VARIABLE _abs)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${_abs} NORMALIZE _ours)
        if(_abs MATCHES "\\.cpp$" AND _ours)
          list(APPEND _units ${_abs})
        endif()
      endforeach()
    endif()
    list(LENGTH _units _count)
    if(_count LESS 2)
      set(_units)
    endif()
    # By folder, then by name: a module's files share batches.
    set(_keyed)
    foreach(_u ${_units})
      cmake_path(GET _u PARENT_PATH _parent)
      cmake_path(GET _u FILENAME _name)
      list(APPEND _keyed "${_parent}|${_name}")
    endforeach()
    list(SORT _keyed)
    set(_batches)
    set(_text "")
    set(_in 0)
    set(_left ${_count})
    foreach(_k ${_keyed})
      string(REPLACE "|" "/" _u "${_k}")
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_u})
      string(APPEND _text "#include \"${_rel}\"\n")
      math(EXPR _in "${_in} + 1")
      math(EXPR _left "${_left} - 1")
      if(_in EQUAL batch OR _left EQUAL 0)
        list(LENGTH _batches _index)
        set(_file ${_folder}/batch_${_index}.cpp)
        _tamsel_unity_write(${_file} "${_text}")
        list(APPEND _batches ${_file})
        set(_text "")
        set(_in 0)
      endif()
    endforeach()
    # A batch of an earlier configure that no longer exists would otherwise stay on disk
    # (and in a glob over the build folder) with sources that may be gone.
    file(GLOB _written ${_folder}/batch_*.cpp)
    foreach(_old ${_written})
      if(NOT _old IN_LIST _batches)
        file(REMOVE ${_old})
      endif()
    endforeach()
    if(_batches)
      # The sources stay listed in the target, compiled only through their batch.
      set_source_files_properties(${_units} TARGET_DIRECTORY ${_target}
        PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${_target} PRIVATE ${_batches})
    endif()
  endforeach()
endfunction()

# tamsel_unity_anonymous_types(<target>...): for batched targets whose files define a class of
# outside linkage (a test fixture, a private implementation) over a type of the file's
# anonymous namespace. Included in a batch like a header, such a file makes GCC warn of the
# class that every includer would define differently: harmless when only one unit sees it.
function(tamsel_unity_anonymous_types)
  if(TAMSEL_UNITY)
    foreach(_target ${ARGN})
      target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
    endforeach()
  endif()
endfunction()
