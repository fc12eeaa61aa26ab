# pensly_library(NAME [GLOB PATTERN] [EXCLUDE FILE...] [OPTIONS FLAG...] LIBS LIB...)
# A static library made of every source of its folder (PATTERN, default
# *.cpp, minus the EXCLUDEd file names), compiled with the project's warnings
# and OPTIONS, linking LIBS publicly. A folder without sources makes an
# interface library that only passes LIBS on.
function(pensly_library name)
  cmake_parse_arguments(ARG "" "GLOB" "LIBS;EXCLUDE;OPTIONS" ${ARGN})
  if(NOT ARG_GLOB)
    set(ARG_GLOB "*.cpp")
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLOB})
  foreach(_excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_compile_options(${name} PRIVATE ${PENSLY_WARNINGS} ${ARG_OPTIONS})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
