# Release builds are what users install, so they carry the hardening that
# Debian expects of a package; each flag is added only where the tool chain
# takes it without a warning, since warnings are errors here.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# The flags themselves rather than POSITION_INDEPENDENT_CODE, which would
# hold for every build type and give the static core library -fPIC, code
# made for shared libraries.
check_pie_supported(OUTPUT_VARIABLE brelmost_pie_output LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(
      "$<$<CONFIG:Release>:${CMAKE_CXX_COMPILE_OPTIONS_PIE}>")
  add_link_options("$<$<CONFIG:Release>:${CMAKE_CXX_LINK_OPTIONS_PIE}>")
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" BRELMOST_HAS_RELRO_NOW)
if(BRELMOST_HAS_RELRO_NOW)
  add_link_options("$<$<CONFIG:Release>:LINKER:-z,relro,-z,now>")
endif()

check_cxx_compiler_flag(-fstack-protector-strong
                        BRELMOST_HAS_STACK_PROTECTOR)
if(BRELMOST_HAS_STACK_PROTECTOR)
  add_compile_options("$<$<CONFIG:Release>:-fstack-protector-strong>")
  # MinGW keeps the stack guard and the checked functions of
  # _FORTIFY_SOURCE in libssp, which the driver links only when it sees
  # the flag.
  if(MINGW)
    add_link_options("$<$<CONFIG:Release>:-fstack-protector-strong>")
  endif()
endif()

# _FORTIFY_SOURCE works only in an optimised build (older C libraries warn
# without one), and some compilers (such as Ubuntu's) or the CXXFLAGS define
# it already, where defining it again would be a redefinition warning.
set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS_RELEASE}")
check_cxx_source_compiles([[
#include <cstring>
#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 2
#error "not fortified"
#endif
int main() {}
]] BRELMOST_FORTIFIED_BY_DEFAULT)
if(NOT BRELMOST_FORTIFIED_BY_DEFAULT)
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS_RELEASE} -Werror")
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
  check_cxx_source_compiles([[
#include <cstring>
#ifndef __OPTIMIZE__
#error "fortified calls need an optimised build"
#endif
int main(int argc, char **) {
  char buffer[8];
  std::memset(buffer, argc, sizeof buffer);
  return buffer[argc & 7];
}
]] BRELMOST_HAS_FORTIFY)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(BRELMOST_HAS_FORTIFY)
    add_compile_definitions("$<$<CONFIG:Release>:_FORTIFY_SOURCE=2>")
  endif()
endif()
unset(CMAKE_REQUIRED_FLAGS)
