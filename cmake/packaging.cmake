# Installing and packaging: the manual page beside the tool, and the
# settings for `cpack -G DEB` (run in the release build directory).
include(GNUInstallDirs)

set(BRELMOST_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/brelmost.1)
find_program(BRELMOST_GZIP gzip)
if(EXISTS ${BRELMOST_MANPAGE} AND BRELMOST_GZIP)
  # Compressed at install time, so that an install straight after the demo
  # build (which builds only the tool) finds it; renewed only when the page
  # changed, so a later install by another user need not overwrite it.
  set(BRELMOST_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/brelmost.1.gz)
  install(CODE "
    if(NOT EXISTS \"${BRELMOST_MANPAGE_GZ}\" OR
       \"${BRELMOST_MANPAGE}\" IS_NEWER_THAN \"${BRELMOST_MANPAGE_GZ}\")
      execute_process(COMMAND \"${BRELMOST_GZIP}\" -9 -n -c \"${BRELMOST_MANPAGE}\"
                      OUTPUT_FILE \"${BRELMOST_MANPAGE_GZ}\"
                      RESULT_VARIABLE brelmost_gzip_result)
      if(NOT brelmost_gzip_result EQUAL 0)
        message(FATAL_ERROR \"gzip of the manual page failed\")
      endif()
    endif()")
  install(FILES ${BRELMOST_MANPAGE_GZ}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(EXISTS ${BRELMOST_MANPAGE})
  install(FILES ${BRELMOST_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelmost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brelmost maintainers")
set(CPACK_PACKAGE_CONTACT "brelmost maintainers <maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "writes the sizes of linked files into static HTML pages")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
brelmost is run in the directory of a small static web site. It scans every
*.html page for links to local files and writes each linked file's size
behind the link, such as (312 KB), adds a short German footer note to the
pages that got a size label, and records every link and every problem
(missing or empty files, links without their closing tag on the line) in
the run log BRELMOST.LOG.
.
Pages are replaced atomically or not at all; running the tool again renews
the labels instead of adding new ones.]])
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRELMOST_HOME_PAGE_ADDRESS})
# The C and C++ run-time libraries the binary links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
