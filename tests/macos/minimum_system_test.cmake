# The bundle's LSMinimumSystemVersion for each deployment target and
# architecture list: cmake -P minimum_system_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/macos/minimum_system.cmake)
set(_failed 0)
# target | architectures (";" as ",") | processor | expected
foreach(_case
    "10.15||x86_64|10.15"
    "10.15||arm64|11.0"
    "10.15|arm64||11.0"
    "10.15|x86_64||10.15"
    "10.15|arm64,x86_64||10.15"
    "11.0|arm64||11.0"
    "12.3|arm64||12.3"
    "13.0|x86_64|arm64|13.0")
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _target)
  list(GET _fields 1 _archs)
  list(GET _fields 2 _processor)
  list(GET _fields 3 _expected)
  string(REPLACE "," ";" _archs "${_archs}")
  pensly_mac_minimum_system(_got "${_target}" "${_archs}" "${_processor}")
  if(NOT _got STREQUAL _expected)
    message(SEND_ERROR "target ${_target}, architectures '${_archs}', processor ${_processor}: got ${_got}, want ${_expected}")
    set(_failed 1)
  endif()
endforeach()
if(NOT _failed)
  message(STATUS "minimum system versions: all cases hold")
endif()
