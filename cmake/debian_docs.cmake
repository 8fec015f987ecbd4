# Makes the copyright file and the changelog that Debian reads from LICENSE
# and CHANGELOG.md, so that neither can drift from its source.

# Rewrites PATH only when CONTENT differs, so that nothing made from it is
# redone.
function(brelmost_write_if_changed path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

# Writes LICENSE, the MIT licence, to OUTPUT in Debian's machine-readable
# copyright format, under the name Debian gives that licence text: Expat.
function(brelmost_debian_copyright licence_file output)
  file(READ "${licence_file}" licence)
  string(REPLACE "\r" "" licence "${licence}")
  if(NOT licence MATCHES "\nCopyright ([^\n]+)\n")
    message(FATAL_ERROR "${licence_file} names no copyright holder")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission is hereby granted" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${licence_file} does not hold the MIT licence text")
  endif()
  string(SUBSTRING "${licence}" ${start} -1 licence)
  string(STRIP "${licence}" licence)
  # The format indents a licence text by one blank and writes each empty
  # line as a lone dot.
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  brelmost_write_if_changed("${output}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${holders}
License: Expat
 ${licence}
")
endfunction()

# The weekday and month as RFC 2822 names them; lintian rejects an entry
# whose weekday does not fit its date.
function(brelmost_rfc2822_date year month day out)
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "no such date: ${year}-${month}-${day}")
  endif()
  # Sakamoto's method: January and February count as months of the year
  # before, so that the leap day falls at the end of a counted year.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400
                      + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000"
      PARENT_SCOPE)
endfunction()

# Ends the Debian entry of the release just read. One without a point
# would be an empty entry, which lintian rejects.
macro(brelmost_close_entry)
  if(points EQUAL 0)
    message(FATAL_ERROR "${markdown}: release ${release} lists no change")
  endif()
  string(APPEND debian "\n -- ${maintainer}  ${signed}\n\n")
endmacro()

# Writes the Debian changelog of MARKDOWN to OUTPUT, each entry signed by
# MAINTAINER, and fails unless its newest release is VERSION: a package
# whose changelog names another version misleads everyone who reads it.
function(brelmost_debian_changelog markdown output version maintainer)
  file(READ "${markdown}" text)
  set(debian "")
  set(release "")
  set(newest "")
  set(line_number 0)
  # Walked with string(FIND) instead of a list of lines, which would break
  # the lines apart at their semicolons.
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    math(EXPR line_number "${line_number} + 1")
    # A checkout with CR LF line ends must give the same changelog.
    string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
    set(where "${markdown}:${line_number}")

    if(line MATCHES "^## ")
      if(NOT line MATCHES
         "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        message(FATAL_ERROR
                "${where}: a release heading reads ## <version> (YYYY-MM-DD)")
      endif()
      set(next_release ${CMAKE_MATCH_1})
      set(next_date ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      if(NOT release STREQUAL "")
        brelmost_close_entry()
      endif()
      set(release ${next_release})
      if(newest STREQUAL "")
        set(newest ${release})
      endif()
      brelmost_rfc2822_date(${next_date} signed)
      string(APPEND debian
             "brelmost (${release}) unstable; urgency=medium\n\n")
      set(points 0)
    elseif(release STREQUAL "" OR line STREQUAL "")
      # The introduction above the first release is for readers only.
    elseif(line MATCHES "^(- |  )(.*)$")
      if(CMAKE_MATCH_1 STREQUAL "- ")
        set(lead "  * ")
        math(EXPR points "${points} + 1")
      elseif(points EQUAL 0)
        message(FATAL_ERROR "${where}: a continued line without its point")
      else()
        set(lead "    ")
      endif()
      # Code marks would show as stray backquotes in the Debian changelog.
      string(REPLACE "`" "" words "${CMAKE_MATCH_2}")
      string(LENGTH "${lead}${words}" width)
      if(width GREATER 80)
        message(FATAL_ERROR "${where}: longer than 78 characters")
      endif()
      string(APPEND debian "${lead}${words}\n")
    else()
      message(FATAL_ERROR "${where}: under a release heading only points "
              "(- ...) and their continued lines (two blanks) may stand, "
              "so that the Debian changelog loses nothing")
    endif()
  endwhile()

  if(release STREQUAL "")
    message(FATAL_ERROR "${markdown}: no release heading (## <version> ...)")
  endif()
  brelmost_close_entry()
  if(NOT newest STREQUAL version)
    message(FATAL_ERROR "${markdown}: the newest release is ${newest}, but "
            "the project is ${version}: add an entry for ${version} on top")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  brelmost_write_if_changed("${output}" "${debian}")
endfunction()
