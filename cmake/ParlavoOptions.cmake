option(PARLAVO_WERROR "Treat compiler warnings as errors" OFF)
option(PARLAVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PARLAVO_BUILD_TESTS "Build the test suites" ON)
option(PARLAVO_BUILD_BENCHMARKS "Build the benchmarks" ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
# Line tables rather than full debug information: backtraces, crash reports
# and profiles keep their functions and lines, and the compile takes a
# quarter less (the code is mostly templates whose debug information is
# large). -DCMAKE_BUILD_TYPE=Debug gives the full information.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")

# Unity builds: the sources of a target are compiled together as one
# translation unit, so the templates they share (JSON, GoogleTest, fmt,
# Asio) are instantiated and optimised once per target instead of once per
# file: less than half the compile time; a target of more than eight sources
# takes a quarter to a third less processor time than in batches of eight.
# The sources that cannot share a unit are listed in
# cmake/unity-exclusions.txt. Smaller batches (-DPARLAVO_UNITY_BATCH_SIZE=8)
# rebuild less after a change to one source.
option(PARLAVO_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${PARLAVO_UNITY_BUILD})
set(PARLAVO_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per unity batch (0: one batch per target)")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${PARLAVO_UNITY_BATCH_SIZE})

# ccache, configured here rather than in the user's settings: paths below the
# checkout count as relative and the build folder is left out of the key, so
# a fresh clone elsewhere on this machine reuses earlier compilations.
find_program(CCACHE_PROGRAM ccache)
find_program(ENV_PROGRAM env)
if(CCACHE_PROGRAM AND ENV_PROGRAM)
  set(PARLAVO_CCACHE_LAUNCHER ${ENV_PROGRAM}
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_NOHASHDIR=true
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${PARLAVO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PARLAVO_CCACHE_LAUNCHER})
endif()

# LLVM's linker links the test executables and tools with their debug
# information in a third of the time the default one takes.
find_program(PARLAVO_LLD ld.lld)
if(PARLAVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(PARLAVO_WERROR)
  add_compile_options(-Werror)
endif()

if(PARLAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The unit suites start one process per test case, over a thousand of
  # them, and a position-independent executable of this size spends a third
  # of a trivial case's start relocating itself. Fixed-address executables
  # have nothing to relocate; the shipped program (main tree) stays PIE.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Adds each listed sub-folder that has a CMakeLists.txt of its own.
function(parlavo_add_folders)
  foreach(folder IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# Adds every direct sub-folder that has a CMakeLists.txt, in name order.
function(parlavo_add_all_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Sources that cannot share a unit with their neighbours are listed in
# cmake/unity-exclusions.txt (paths from the repository root): they include
# platform headers that define common words as macros (X11), or are the only
# source of a target whose classes hold file-local types. Called once all
# targets exist; each listed source is then compiled on its own in every
# target that has it.
function(parlavo_apply_unity_exclusions)
  if(NOT PARLAVO_UNITY_BUILD)
    return()
  endif()
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/unity-exclusions.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  set(excluded "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND excluded ${PROJECT_SOURCE_DIR}/${line})
    endif()
  endforeach()
  parlavo_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE absolute)
      if(absolute IN_LIST excluded)
        set_source_files_properties(${absolute} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Sets <out> to every target defined in the folder <dir> and those below it.
function(parlavo_targets_below dir out)
  set(all "")
  set(dirs ${dir})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
