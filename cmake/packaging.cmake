# Installing and packaging: the manual page, the licence and the changelog
# beside the tool, and the settings for `cpack -G DEB` (run in the release
# build directory).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)

set(BRELMOST_PACKAGE_CONTACT "brelmost maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer of the Debian package, who signs its changelog")

# strip keeps the compiler's version note in .comment, which tells a user
# nothing; a stripped install (--strip, and so the package) drops it as
# Debian's own packaging does.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:brelmost>\"
          RESULT_VARIABLE brelmost_objcopy_result)
      if(NOT brelmost_objcopy_result EQUAL 0)
        message(FATAL_ERROR \"objcopy of the stripped tool failed\")
      endif()
    endif()")
endif()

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

# The licence and the changelog, in the forms Debian reads: made when the
# build is configured, and made anew when LICENSE or CHANGELOG.md changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
             ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)
set(BRELMOST_DOC_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)

brelmost_debian_copyright(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
    ${BRELMOST_DOC_BUILD_DIR}/copyright)
install(FILES ${BRELMOST_DOC_BUILD_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

brelmost_debian_changelog(${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
    ${BRELMOST_DOC_BUILD_DIR}/changelog ${PROJECT_VERSION}
    "${BRELMOST_PACKAGE_CONTACT}")
if(BRELMOST_GZIP)
  # -n leaves out the name and time stamp, so that the same changelog
  # always gives the same bytes.
  if(${BRELMOST_DOC_BUILD_DIR}/changelog IS_NEWER_THAN
     ${BRELMOST_DOC_BUILD_DIR}/changelog.gz)
    execute_process(COMMAND ${BRELMOST_GZIP} -9 -n -c
                            ${BRELMOST_DOC_BUILD_DIR}/changelog
                    OUTPUT_FILE ${BRELMOST_DOC_BUILD_DIR}/changelog.gz
                    RESULT_VARIABLE brelmost_gzip_result)
    if(NOT brelmost_gzip_result EQUAL 0)
      file(REMOVE ${BRELMOST_DOC_BUILD_DIR}/changelog.gz)
      message(FATAL_ERROR "gzip of the changelog failed")
    endif()
  endif()
  install(FILES ${BRELMOST_DOC_BUILD_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${BRELMOST_DOC_BUILD_DIR}/changelog
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelmost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brelmost maintainers")
set(CPACK_PACKAGE_CONTACT "${BRELMOST_PACKAGE_CONTACT}")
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
# install() gives files 0644 and the tool 0755 whatever the umask, but not
# the directories it makes, nor cpack the ones above them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_dir_modes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRELMOST_HOME_PAGE_ADDRESS})
# The C and C++ run-time libraries the binary links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
