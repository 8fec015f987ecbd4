# Runs the tool over a fresh copy of each example site (-r) and shows what
# a user sees: the console report, the exit status, then the run log of
# every directory that got one, in the order of the walk. Called by the demo
# target with TOOL (the built tool), SITES (the example sites, a list) and
# WORK (the build directory, where each copy is demo-NAME).

# The copies are named relative to the source tree
# (build/release/demo-site), so that what the demo prints is the same on
# every machine.
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)

# A directory's log comes before those of the directories below it, and
# those in the order the walk takes them: names compared with a-z taken as
# A-Z. A "/" would sort after "-" and ".", so each is made a byte that
# sorts before every byte of a name.
string(ASCII 1 separator)
function(walk_order out)
  set(keys "")
  foreach(log ${ARGN})
    get_filename_component(dir "${log}" DIRECTORY)
    string(TOUPPER "${dir}" key)
    string(REPLACE "/" "${separator}" key "${key}")
    list(APPEND keys "${key}${separator}${separator}${log}")
  endforeach()
  list(SORT keys)
  set(logs "")
  foreach(key ${keys})
    string(FIND "${key}" "${separator}${separator}" at REVERSE)
    math(EXPR at "${at} + 2")
    string(SUBSTRING "${key}" ${at} -1 log)
    list(APPEND logs "${log}")
  endforeach()
  set(${out} "${logs}" PARENT_SCOPE)
endfunction()

set(failed "")
foreach(site ${SITES})
  get_filename_component(name "${site}" NAME)
  set(copy "${WORK}/demo-${name}")
  file(REMOVE_RECURSE "${copy}")
  file(COPY "${site}/" DESTINATION "${copy}")

  file(RELATIVE_PATH shown "${source_dir}" "${copy}")
  if(shown MATCHES "^\\.\\./" OR IS_ABSOLUTE "${shown}")
    set(shown "demo-${name} in the build directory")
  endif()

  message("== console (in ${shown})")
  execute_process(COMMAND "${TOOL}" -r WORKING_DIRECTORY "${copy}"
                  RESULT_VARIABLE status)
  message("== exit status ${status}")
  # Every directory with a page has a run log of its own, wherever it is.
  file(GLOB_RECURSE logs LIST_DIRECTORIES false RELATIVE "${copy}"
       "${copy}/*")
  list(FILTER logs INCLUDE REGEX "(^|/)BRELMOST\\.LOG$")
  walk_order(logs ${logs})
  foreach(log_name ${logs})
    message("== ${log_name}")
    file(READ "${copy}/${log_name}" log)
    string(REPLACE "\r" "" log "${log}")
    message("${log}")
  endforeach()
  if(NOT status EQUAL 0)
    list(APPEND failed "${name} (status ${status})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the tool failed on the example sites: ${failed}")
endif()
