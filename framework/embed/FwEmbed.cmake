# parlavo_fw_embed(<target> CONFIG <app-config.json> NAMESPACE <c++ namespace>
#                  [DIST <front-end folder>] [DEPENDS <files>...])
# Runs fw-embed on the configuration and its front-end folder (the one the
# configuration names, or DIST) and compiles the result into the static
# library <target>. Its header is included as "<target>/embedded_context.hpp"
# and declares <namespace>::embedded_context(). DEPENDS names the outputs of
# the step that writes a generated front-end folder, whose file names are not
# known when CMake configures.
function(parlavo_fw_embed target)
  cmake_parse_arguments(ARG "" "CONFIG;NAMESPACE;DIST" "DEPENDS" ${ARGN})
  if(NOT ARG_CONFIG OR NOT ARG_NAMESPACE)
    message(FATAL_ERROR "parlavo_fw_embed(${target}): CONFIG and NAMESPACE are required")
  endif()
  get_filename_component(config ${ARG_CONFIG} ABSOLUTE)
  set(include_root ${CMAKE_CURRENT_BINARY_DIR}/fw_embed)
  set(out ${include_root}/${target})
  set(dist_arguments)
  if(ARG_DIST)
    get_filename_component(dist ${ARG_DIST} ABSOLUTE)
    set(dist_arguments --dist ${dist})
  else()
    # The folder the configuration names; read here only to know what the
    # generated source depends on.
    file(READ ${config} config_text)
    string(JSON dist_relative GET "${config_text}" build frontendDist)
    get_filename_component(config_folder ${config} DIRECTORY)
    get_filename_component(dist ${config_folder}/${dist_relative} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config})
  endif()
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist}/*)

  add_custom_command(
    OUTPUT ${out}/embedded_context.cpp ${out}/embedded_context.hpp
    COMMAND fw-embed --config ${config} ${dist_arguments} --namespace ${ARG_NAMESPACE}
            --header ${target}/embedded_context.hpp --out ${out}
    DEPENDS fw-embed ${config} ${dist_files} ${ARG_DEPENDS}
    COMMENT "Embedding the front end of ${config}"
    VERBATIM)
  add_library(${target} STATIC ${out}/embedded_context.cpp)
  target_include_directories(${target} PUBLIC ${include_root})
  target_link_libraries(${target} PUBLIC fw_protocol)
endfunction()
