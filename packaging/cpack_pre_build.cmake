# Runs on CPack's staging folder before each package is made
# (CPACK_PRE_BUILD_SCRIPTS). The .tar.gz takes the application folder as it
# is; the .deb keeps it as /usr/lib/pensly, puts the desktop files where the
# system looks for them, adds the Debian documentation, and marks the
# executable as a .deb copy (the updater leaves such a copy to the package
# manager).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(_root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(_app ${_root}/usr/lib/pensly)
if(NOT EXISTS ${_app}/bin/pensly)
  message(FATAL_ERROR "no application folder at ${_app}")
endif()

execute_process(COMMAND ${CPACK_PENSLY_PYTHON} ${CPACK_PENSLY_SOURCE_DIR}/patch_bundle_marker.py
                        ${_app}/bin/pensly DEB
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not mark the executable as a .deb copy")
endif()

file(MAKE_DIRECTORY ${_root}/usr/share/man/man1 ${_root}/usr/share/doc/pensly ${_root}/usr/bin)
foreach(_dir applications icons metainfo)
  file(RENAME ${_app}/share/${_dir} ${_root}/usr/share/${_dir})
endforeach()
file(CREATE_LINK ../lib/pensly/bin/pensly ${_root}/usr/bin/pensly SYMBOLIC)

function(_gzip from to)
  execute_process(COMMAND gzip -9nc ${from} OUTPUT_FILE ${to} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${from}")
  endif()
endfunction()
_gzip(${_app}/share/man/man1/pensly.1 ${_root}/usr/share/man/man1/pensly.1.gz)
file(REMOVE_RECURSE ${_app}/share/man)

file(COPY ${CPACK_PENSLY_SOURCE_DIR}/debian/copyright DESTINATION ${_root}/usr/share/doc/pensly)
string(TIMESTAMP PENSLY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CPACK_PENSLY_SOURCE_DIR}/debian/changelog.in ${_root}/changelog @ONLY)
_gzip(${_root}/changelog ${_root}/usr/share/doc/pensly/changelog.gz)
file(REMOVE ${_root}/changelog)
# Packaged files are not writable by group or others, whatever the umask.
file(GLOB_RECURSE _all LIST_DIRECTORIES true ${_root}/usr/*)
foreach(_f ${_all})
  if(IS_SYMLINK ${_f})
    continue()
  elseif(IS_DIRECTORY ${_f} OR _f MATCHES "/bin/pensly$")
    file(CHMOD ${_f} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${_f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
