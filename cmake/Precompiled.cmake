# Precompiled headers: the standard library, JSON, fmt and date (and GoogleTest for the tests)
# parsed once per build instead of once per unit. One header per kind of target, built by the
# first target of the kind and reused by the rest (their compile flags are the same).
# On by default in the unoptimised builds only: in an optimised one the header's other
# include order changes what GCC 12 inlines, and with it its false -Wstringop-overread alarms.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_pch_default ON)
else()
  set(_pch_default OFF)
endif()
option(TAMSEL_PCH "Precompile the headers nearly every unit includes" ${_pch_default})

set(TAMSEL_PCH_library_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstdint> <cstdlib> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>
  <date/date.h> <fmt/format.h>
  # JSON with its two types declared as instantiated elsewhere (common/json_instances.h), so
  # that no unit compiles its own copy of their members.
  "${PROJECT_SOURCE_DIR}/common/json_instances.h")
# With the tests' printer of JSON values (tests/fakes/json_print.h) declared in every test unit.
set(TAMSEL_PCH_tests_HEADERS ${TAMSEL_PCH_library_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
  "${PROJECT_SOURCE_DIR}/tests/fakes/json_print.h")

# The sanitizer build's objects still come from ccache: it hashes the precompiled header that a
# unit uses when GCC names it in the preprocessed text (-fpch-preprocess).
if(TAMSEL_PCH AND TAMSEL_CCACHE)
  target_compile_options(tamsel_options INTERFACE -fpch-preprocess)
endif()

# tamsel_precompile(<kind> <target>...): <kind> is library or tests. Every target named must
# link tamsel_json (through tamsel_common), where the JSON instantiations live. Loading the
# header costs a unit about two seconds: name only targets of heavy units.
function(tamsel_precompile kind)
  if(NOT TAMSEL_PCH)
    return()
  endif()
  get_property(_donor GLOBAL PROPERTY TAMSEL_PCH_DONOR_${kind})
  foreach(_target ${ARGN})
    if(_donor)
      target_precompile_headers(${_target} REUSE_FROM ${_donor})
    else()
      target_precompile_headers(${_target} PRIVATE ${TAMSEL_PCH_${kind}_HEADERS})
      set(_donor ${_target})
      set_property(GLOBAL PROPERTY TAMSEL_PCH_DONOR_${kind} ${_target})
    endif()
  endforeach()
endfunction()
