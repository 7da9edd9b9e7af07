# Unity builds: in the unoptimised build, several units of a target compile as one, so the
# inline and template functions they share (containers, strings, GoogleTest) are generated
# once per batch instead of once per file. Code generation is most of a Debug unit's time.
# Off in the optimised builds, where every source still compiles alone.
string(COMPARE EQUAL "${CMAKE_BUILD_TYPE}" Debug _unity_default)
option(TAMSEL_UNITY "Compile a target's sources in batches (unity build)" ${_unity_default})

# tamsel_unity(<batch size> <target>...): batches of at most <batch size> sources. A batch's
# peak memory grows with its size: see README ("What the figures rest on").
function(tamsel_unity batch)
  if(NOT TAMSEL_UNITY)
    return()
  endif()
  foreach(_target ${ARGN})
    set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${batch})
    # A batch includes its sources like headers, and GCC then flags every class that derives
    # from one in an anonymous namespace (a test fixture): harmless when only one unit sees it.
    target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
  endforeach()
endfunction()
