# GoogleTest for a cross build: the host's libgtest cannot link into a
# Windows program, so the sources Debian ships in the googletest package
# are built with the project's tool chain instead.
set(BRELMOST_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target system")
if(NOT EXISTS ${BRELMOST_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in "
          "${BRELMOST_GOOGLETEST_SOURCE_DIR} (apt-get install googletest)")
endif()

# The settings hold for GoogleTest only. Its old policies would ignore the
# project's link-time optimisation with a warning, and it gains nothing
# from it.
block()
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE OFF)
  add_subdirectory(${BRELMOST_GOOGLETEST_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endblock()
# Its code is not ours to keep free of warnings: a new compiler's warning
# there must not break the build under -Werror.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

# GoogleTest 1.11 and later name them so themselves.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
