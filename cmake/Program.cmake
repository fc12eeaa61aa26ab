# One program of the shell: main() with the platform backend and one settings
# library (the product, the development shell, the demo's next release and
# the end-to-end tests' variants differ only in that).
function(pensly_program name settings)
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_compile_options(${name} PRIVATE ${PENSLY_WARNINGS})
  target_link_libraries(${name} PRIVATE pensly_app ${PENSLY_PLATFORM_BACKEND} ${settings})
endfunction()
