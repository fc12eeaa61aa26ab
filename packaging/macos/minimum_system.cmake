# The oldest macOS the bundle declares (LSMinimumSystemVersion): the one the
# executable is built for, CMAKE_OSX_DEPLOYMENT_TARGET, raised to 11.0 when
# every architecture built is arm64 (the compiler does the same for arm64
# code). A universal bundle keeps the target: its Intel half runs there, and
# every Apple silicon Mac has 11.0 or later.
#   pensly_mac_minimum_system(<out var> <deployment target> <architectures>
#                             <processor when no architectures are given>)
function(pensly_mac_minimum_system out target architectures processor)
  if(target STREQUAL "")
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET is not set: the bundle cannot declare the macOS it needs")
  endif()
  if(architectures STREQUAL "")
    set(architectures ${processor})
  endif()
  set(_all_arm ON)
  foreach(_arch IN LISTS architectures)
    if(NOT _arch MATCHES "^(arm64|aarch64)$")
      set(_all_arm OFF)
    endif()
  endforeach()
  if(_all_arm AND target VERSION_LESS 11.0)
    set(target 11.0)
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()
