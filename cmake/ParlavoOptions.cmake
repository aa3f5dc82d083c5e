option(PARLAVO_WERROR "Treat compiler warnings as errors" OFF)
option(PARLAVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PARLAVO_BUILD_TESTS "Build the test suites" ON)
option(PARLAVO_BUILD_BENCHMARKS "Build the benchmarks" ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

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
