# What a release links from the system and what it takes in, in one place
# for every platform's release build.
#
# A release must start on every desktop system that has the windowing
# libraries, not only on the one it was built on. So it links from the
# system only what every such system provides under a stable name; every
# other library it uses is linked in statically, or, where the build system
# has no static form of it, carried in the application folder's lib/ and
# found through a run path relative to the executable.
#
# The programs built for the tests and the development shell link the shared
# libraries as usual (faster links, smaller test programs): only the targets
# given to pensly_portable_program() link the release's way.

# pkg-config modules linked in statically (with their own dependencies, as
# `pkg-config --static` lists them, wherever a static archive exists).
set(PENSLY_STATIC_MODULES icu-uc icu-i18n libpcre2-8 libsodium libarchive)
# pkg-config modules of which the build system may have no static form
# (Debian has none of libplist): linked in statically where an archive
# exists, else carried in the application folder's lib/.
set(PENSLY_CARRIED_MODULES libplist-2.0)
# fmt is used in its header-only form, and the C++ runtime (libstdc++,
# libgcc) is linked in statically: the release needs the C library alone
# of the compiler's runtime.
#
# Linux: the libraries a release may name as needed, every other name is a
# fault (tests/package checks each ELF file of the application folder).
# The C library, GTK 3, GLib, libsoup 3, WebKitGTK 4.1 and its JavaScript
# engine, libcurl's stable ABI, and zlib (which GLib needs on every system;
# Debian also refuses a copy linked into a package).
set(PENSLY_SYSTEM_LIBRARIES
  ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2
  libgtk-3.so.0 libgdk-3.so.0 libgdk_pixbuf-2.0.so.0 libcairo.so.2
  libglib-2.0.so.0 libgobject-2.0.so.0 libgio-2.0.so.0
  libsoup-3.0.so.0 libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0
  libcurl.so.4 libz.so.1)
# The newest C library symbol version a release may need: 2.35 is the oldest
# C library of the systems that ship WebKitGTK 4.1 with libsoup 3 (Ubuntu
# 22.04; Debian 12 has 2.36).
set(PENSLY_GLIBC_FLOOR 2.35)

option(PENSLY_PORTABLE_RELEASE
  "Link the installed program the portable way (see cmake/Portable.cmake)" ON)
if(PENSLY_PORTABLE_RELEASE AND (PENSLY_ASAN OR PENSLY_UBSAN OR PENSLY_LIBCXX OR APPLE))
  # The sanitizer runtimes and libc++ are shared libraries of their own; the
  # macOS bundle has its own packaging.
  set(PENSLY_PORTABLE_RELEASE OFF)
endif()

# pensly_linked(<name> <shared targets> <module>...): the INTERFACE target
# pensly::<name>, which links <shared targets> (a list) into ordinary programs and the
# static form of <module>... into programs marked PENSLY_PORTABLE. Of the
# libraries without an archive, only the carried ones stay on the link line.
function(pensly_linked name shared)
  add_library(pensly::${name} INTERFACE IMPORTED GLOBAL)
  if(NOT PENSLY_PORTABLE_RELEASE)
    target_link_libraries(pensly::${name} INTERFACE ${shared})
    return()
  endif()
  pkg_check_modules(_static_${name} REQUIRED ${ARGN})
  set(_carried OFF)
  foreach(_module IN LISTS ARGN)
    if(_module IN_LIST PENSLY_CARRIED_MODULES)
      set(_carried ON)
    endif()
  endforeach()
  set(_portable "$<BOOL:$<TARGET_PROPERTY:PENSLY_PORTABLE>>")
  set(_items "")
  foreach(_target IN LISTS shared)
    list(APPEND _items "$<$<NOT:${_portable}>:${_target}>")
  endforeach()
  foreach(_flag IN LISTS _static_${name}_STATIC_LDFLAGS)
    if(_flag MATCHES "^-l(c|m|dl|rt|pthread|z)$")
      # The C library's own parts, and zlib (libz.so.1, the same ABI for
      # decades, which GLib needs too): always the system's.
    elseif(_flag MATCHES "^-l(.+)$")
      find_library(_archive NAMES lib${CMAKE_MATCH_1}.a HINTS ${_static_${name}_STATIC_LIBRARY_DIRS} NO_CACHE)
      if(_archive)
        set(_flag ${_archive})
      elseif(_carried)
        set_property(GLOBAL APPEND PROPERTY PENSLY_CARRIED_REGEXES "^lib${CMAKE_MATCH_1}\\.so")
      else()
        # A dependency of a static library for parts the program does not
        # use (libarchive's ACLs and lz4): if it were used after all, the
        # link would fail on its symbols.
        unset(_archive)
        continue()
      endif()
      unset(_archive)
    endif()
    list(APPEND _items "$<${_portable}:${_flag}>")
  endforeach()
  target_link_libraries(pensly::${name} INTERFACE ${_items})
  target_include_directories(pensly::${name} INTERFACE ${_static_${name}_INCLUDE_DIRS})
endfunction()

# Marks a program to link the release's way; it finds the carried libraries
# in lib/ next to its bin/ (packaging/ installs them there).
function(pensly_portable_program target)
  if(NOT PENSLY_PORTABLE_RELEASE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES PENSLY_PORTABLE ON INSTALL_RPATH "$ORIGIN/../lib")
  # --exclude-libs keeps the linked-in libraries' symbols (the C++ runtime's
  # above all) private, so the system's libraries loaded by WebKit keep
  # their own copies; --as-needed drops a library nothing uses.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--exclude-libs,ALL LINKER:--as-needed)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/packaging/floor/arc4random.cpp)
endfunction()
