# Runs the tool over a fresh copy of the whole example site (-r) and shows
# what a user sees: the console report, the exit status, then the run log
# of each directory. Called by the demo target with TOOL (the built tool),
# SITE (examples/site) and WORK (the copy, in the build directory).
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SITE}/" DESTINATION "${WORK}")

# The copy is named relative to the source tree (build/release/demo-site),
# so that what the demo prints is the same on every machine.
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
file(RELATIVE_PATH shown "${source_dir}" "${WORK}")
if(shown MATCHES "^\\.\\./" OR IS_ABSOLUTE "${shown}")
  get_filename_component(shown "${WORK}" NAME)
  set(shown "${shown} in the build directory")
endif()

message("== console (in ${shown})")
execute_process(COMMAND "${TOOL}" -r WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE status)
message("== exit status ${status}")
foreach(log_name BRELMOST.LOG docs/BRELMOST.LOG)
  message("== ${log_name}")
  file(READ "${WORK}/${log_name}" log)
  string(REPLACE "\r" "" log "${log}")
  message("${log}")
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool ended with status ${status} on the example site")
endif()
