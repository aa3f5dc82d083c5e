# The tests that run alone (real-time speech against the program's time
# limits), those that run beside the build (they mostly wait) and everything
# they run: scripts/run-tests builds this target first and runs those tests
# while the rest of the tree builds beside them at the lowest priority. It
# also holds every test executable of those tests' folders, so that no test
# list that CTest reads there is rewritten by the build meanwhile. The tests
# are listed in alone-tests.txt and beside-build-tests.txt of the build
# folder (parlavo_finish_alone_tests).
if(PARLAVO_BUILD_TESTS AND NOT TARGET parlavo_alone_tests)
  add_custom_target(parlavo_alone_tests)
endif()

# `make test` runs the unit suites in the sanitizer tree only; its plain tree
# leaves them out (PARLAVO_UNIT_TESTS=OFF): their executables are not built
# there and their tests not registered, so each is compiled and run once.
option(PARLAVO_UNIT_TESTS "Build and register the unit suites" ON)

# Leak suppressions of the desktop processes. In the instrumented tree the
# tests that are not unit suites (their programs start GTK, its
# accessibility bridge and WebKit) read scripts/sanitizers/lsan.supp with
# lsan-desktop.supp added, joined here into one file (a process reads one);
# the unit suites keep lsan.supp alone, so a leak of our own code through
# those libraries still shows there.
if(PARLAVO_SANITIZE)
  set(_parlavo_lsan_dir ${PROJECT_SOURCE_DIR}/scripts/sanitizers)
  file(READ ${_parlavo_lsan_dir}/lsan.supp _parlavo_lsan_common)
  file(READ ${_parlavo_lsan_dir}/lsan-desktop.supp _parlavo_lsan_desktop)
  set(PARLAVO_LSAN_DESKTOP_FILE ${PROJECT_BINARY_DIR}/lsan-desktop.supp)
  file(WRITE ${PARLAVO_LSAN_DESKTOP_FILE} "${_parlavo_lsan_common}${_parlavo_lsan_desktop}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_parlavo_lsan_dir}/lsan.supp ${_parlavo_lsan_dir}/lsan-desktop.supp)
endif()

# Sets <out> to the test properties that give a test with <labels> its leak
# suppressions (none outside the instrumented tree, or for a unit suite).
function(_parlavo_lsan_properties labels out)
  if(PARLAVO_SANITIZE AND NOT "unit" IN_LIST labels)
    set(${out} ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=set:suppressions=${PARLAVO_LSAN_DESKTOP_FILE}:print_suppressions=0" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# True when <labels> name a unit suite that this tree leaves out.
function(_parlavo_unit_left_out labels out)
  if("unit" IN_LIST labels AND NOT PARLAVO_UNIT_TESTS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes alone-tests.txt and beside-build-tests.txt (one line per test: its
# folder in the build tree, a tab, its name) and adds the test executables
# of those folders to parlavo_alone_tests. Called once all targets exist.
function(parlavo_finish_alone_tests)
  set(dirs "")
  foreach(kind IN ITEMS ALONE BESIDE_BUILD)
    get_property(tests GLOBAL PROPERTY PARLAVO_${kind}_TESTS)
    set(lines "")
    foreach(entry IN LISTS tests)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 binary_dir)
      list(GET entry 1 name)
      file(RELATIVE_PATH build_dir ${PROJECT_BINARY_DIR} ${binary_dir})
      string(APPEND lines "${build_dir}\t${name}\n")
      list(APPEND dirs ${binary_dir})
    endforeach()
    string(TOLOWER "${kind}" file_stem)
    string(REPLACE "_" "-" file_stem "${file_stem}")
    file(WRITE ${PROJECT_BINARY_DIR}/${file_stem}-tests.txt "${lines}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
      if(type STREQUAL "EXECUTABLE" AND NOT excluded)
        add_dependencies(parlavo_alone_tests ${target})
      endif()
    endforeach()
  endforeach()
endfunction()

# parlavo_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration ...])
# One GoogleTest executable registered with CTest, test by test.
function(parlavo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  _parlavo_unit_left_out("${ARG_LABELS}" left_out)
  if(left_out)
    # Still defined, for the lines that set its properties, but never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock_main)
  # gtest_discover_tests hands its properties through two command lines that
  # split a list, so several labels are set on the discovered tests by a test
  # include file of this folder, read after the tests are known.
  list(GET ARG_LABELS 0 first_label)
  _parlavo_lsan_properties("${ARG_LABELS}" lsan_properties)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${first_label}" TIMEOUT 300 ${lsan_properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# parlavo_lock_tests(<target> <lock>)
# Gives every test of the GoogleTest executable <target> the RESOURCE_LOCK
# <lock>, by a test include file read once its tests are known.
function(parlavo_lock_tests target lock)
  set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${lock}_lock.cmake)
  file(WRITE ${lock_file}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK ${lock})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
endfunction()

# parlavo_add_script_test(<name> SCRIPT <file> [ARGS ...] [USES <targets> ...]
#                         [LABELS unit|integration ...] [TIMEOUT <seconds>]
#                         [ALONE | BESIDE_BUILD])
# A bash script run by CTest with ARGS. ALONE: no other test runs beside it
# (RUN_SERIAL). ALONE and BESIDE_BUILD: the targets the script runs or reads,
# those named in ARGS by $<TARGET_FILE:...> and those listed in USES, are
# built before the rest of the tree (parlavo_alone_tests), and
# scripts/run-tests runs the test while the rest builds: the alone tests
# first, one at a time, then the others beside the build (tests that mostly
# wait, on a browser or a desktop, and would otherwise form a long chain at
# the end of the run).
function(parlavo_add_script_test name)
  cmake_parse_arguments(ARG "ALONE;BESIDE_BUILD" "SCRIPT;TIMEOUT" "ARGS;USES;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  _parlavo_unit_left_out("${ARG_LABELS}" left_out)
  if(left_out)
    return()
  endif()
  add_test(NAME ${name} COMMAND bash ${ARG_SCRIPT} ${ARG_ARGS})
  _parlavo_lsan_properties("${ARG_LABELS}" lsan_properties)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${lsan_properties})
  if(ARG_ALONE)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(ARG_ALONE OR ARG_BESIDE_BUILD)
    string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" run_targets "${ARG_ARGS}")
    list(TRANSFORM run_targets REPLACE "^\\$<TARGET_FILE:([^>]+)>$" "\\1")
    add_dependencies(parlavo_alone_tests ${run_targets} ${ARG_USES})
    set(kind ALONE)
    if(ARG_BESIDE_BUILD)
      set(kind BESIDE_BUILD)
    endif()
    set_property(GLOBAL APPEND PROPERTY PARLAVO_${kind}_TESTS "${CMAKE_CURRENT_BINARY_DIR}|${name}")
  endif()
endfunction()

# parlavo_add_benchmark(<name> SOURCES ... [LIBS ...])
function(parlavo_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
