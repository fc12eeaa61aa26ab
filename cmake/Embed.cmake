# Embeds files as byte arrays at build time (page scripts, settings JSON,
# icons), so nothing is read from disk at run time.
#   pensly_embed(TARGET name NAMESPACE ns [OBJECT] FILES a.js b.json ...)
# produces generated/<name>.h with `std::string_view ns::<identifier>()` per
# file, where the identifier is the file name with non-alphanumerics as "_".
set(PENSLY_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
function(pensly_embed)
  cmake_parse_arguments(ARG "OBJECT" "TARGET;NAMESPACE" "FILES" ${ARGN})
  set(_outdir ${CMAKE_BINARY_DIR}/generated/embedded)
  set(_cpps "")
  set(_decls "")
  foreach(_f ${ARG_FILES})
    get_filename_component(_abs ${_f} ABSOLUTE)
    get_filename_component(_nm ${_f} NAME)
    string(MAKE_C_IDENTIFIER ${_nm} _id)
    set(_cpp ${_outdir}/${ARG_TARGET}_${_id}.cpp)
    add_custom_command(OUTPUT ${_cpp}
      COMMAND ${CMAKE_COMMAND} -DIN=${_abs} -DOUT=${_cpp} -DNS=${ARG_NAMESPACE} -DID=${_id}
              -P ${PENSLY_EMBED_SCRIPT}
      DEPENDS ${_abs} ${PENSLY_EMBED_SCRIPT} VERBATIM)
    list(APPEND _cpps ${_cpp})
    string(APPEND _decls "std::string_view ${_id}();\n")
  endforeach()
  file(MAKE_DIRECTORY ${_outdir})
  file(CONFIGURE OUTPUT ${_outdir}/${ARG_TARGET}.h CONTENT
"#pragma once\n#include <string_view>\nnamespace ${ARG_NAMESPACE} {\n${_decls}}\n")
  if(_cpps AND ARG_OBJECT)
    # Always linked whole: for data an executable chooses at link time.
    add_library(${ARG_TARGET} OBJECT ${_cpps})
  elseif(_cpps)
    add_library(${ARG_TARGET} STATIC ${_cpps})
  else()
    add_library(${ARG_TARGET} INTERFACE)
  endif()
endfunction()
