# Precompiled headers. Almost every source includes the standard library,
# Boost.Asio (through runtime/executor.hpp), nlohmann/json, spdlog and fmt,
# and every test GoogleTest; parsing them again was a quarter of each
# compilation. Each kind of target shares one precompiled header, made once
# per build tree by a small host target:
#
#   parlavo_pch_library     libraries                  (-fPIC)
#   parlavo_pch_executable  programs, tools, benchmarks (-fPIE)
#   parlavo_pch_test        test executables: the above and GoogleTest (-fPIE)
#
# GCC takes a precompiled header only when the flags it was made with match
# (-fPIC against -fPIE, optimisation, sanitizers, the macros its headers test),
# hence a host per kind, linking what the targets of that kind link. Where it
# does not match, GCC reads the headers as text: slower, never wrong.
#
# Libraries and executables take theirs at the end of the configuration
# (parlavo_precompile_all_targets); tests and benchmarks when they are added.

option(PARLAVO_PRECOMPILE_HEADERS "Share precompiled headers between the targets of a kind" OFF)

set(PARLAVO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
  <expected> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex>
  <optional> <span> <sstream> <string> <string_view> <thread> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/executor_work_guard.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/logger.h>)
set(PARLAVO_PCH_TEST_HEADERS ${PARLAVO_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# What the headers above need; every target that links parlavo_runtime (which
# brings Boost and spdlog with their macros) compiles with the same.
set(PARLAVO_PCH_LIBS Boost::headers spdlog::spdlog nlohmann_json::nlohmann_json Threads::Threads)

if(PARLAVO_PRECOMPILE_HEADERS)
  # ccache caches a compilation that uses a precompiled header only when GCC
  # names the header in its preprocessed output (and with the sloppiness set
  # in ParlavoOptions.cmake).
  if(CCACHE_PROGRAM)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()

  set(pch_dir ${PROJECT_BINARY_DIR}/pch)
  file(CONFIGURE OUTPUT ${pch_dir}/host.cpp CONTENT "int main() { return 0; }\n")

  add_library(parlavo_pch_library OBJECT ${pch_dir}/host.cpp)
  target_link_libraries(parlavo_pch_library PRIVATE ${PARLAVO_PCH_LIBS})
  target_precompile_headers(parlavo_pch_library PRIVATE ${PARLAVO_PCH_HEADERS})

  add_executable(parlavo_pch_executable EXCLUDE_FROM_ALL ${pch_dir}/host.cpp)
  target_link_libraries(parlavo_pch_executable PRIVATE ${PARLAVO_PCH_LIBS})
  target_precompile_headers(parlavo_pch_executable PRIVATE ${PARLAVO_PCH_HEADERS})

  if(PARLAVO_BUILD_TESTS)
    find_package(GTest REQUIRED)
    add_executable(parlavo_pch_test EXCLUDE_FROM_ALL ${pch_dir}/host.cpp)
    target_link_libraries(parlavo_pch_test PRIVATE ${PARLAVO_PCH_LIBS} GTest::gmock_main)
    target_precompile_headers(parlavo_pch_test PRIVATE ${PARLAVO_PCH_TEST_HEADERS})
  endif()

endif()

# parlavo_precompile(<target> library|executable|test)
function(parlavo_precompile target kind)
  if(PARLAVO_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM parlavo_pch_${kind})
  endif()
endfunction()

# True in <out> when <target>'s compilation sees parlavo_runtime's usage
# requirements, through its own links or those its links pass on.
function(_parlavo_sees_runtime target out)
  get_target_property(links ${target} LINK_LIBRARIES)
  _parlavo_passes_runtime("${target};${links}" found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_parlavo_passes_runtime links out)
  set(found FALSE)
  foreach(link IN LISTS links)
    if(link STREQUAL "parlavo_runtime")
      set(found TRUE)
    elseif(TARGET "${link}")
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        get_target_property(passed ${link} INTERFACE_LINK_LIBRARIES)
        if(passed)
          _parlavo_passes_runtime("${passed}" found)
        endif()
      endif()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_parlavo_targets_below dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _parlavo_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every library and executable of the project that sees
# parlavo_runtime and has no precompiled header yet the one of its kind
# (test executables are marked by parlavo_add_test). Targets with their own
# symbol visibility (the engine library and its fake) keep their flags to
# themselves; a target whose flags differ in a way GCC checks sets
# DISABLE_PRECOMPILE_HEADERS (GCC warns, -Winvalid-pch from CMake, about
# every compilation that cannot take its precompiled header).
function(parlavo_precompile_all_targets)
  if(NOT PARLAVO_PRECOMPILE_HEADERS)
    return()
  endif()
  _parlavo_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^parlavo_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(kind ${target} PARLAVO_PCH_KIND)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(own OR reused OR disabled OR visibility)
      continue()
    endif()
    _parlavo_sees_runtime(${target} sees_runtime)
    if(NOT sees_runtime)
      continue()
    endif()
    if(kind)
      parlavo_precompile(${target} ${kind})
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      parlavo_precompile(${target} library)
    elseif(type STREQUAL "EXECUTABLE")
      parlavo_precompile(${target} executable)
    endif()
  endforeach()
endfunction()
