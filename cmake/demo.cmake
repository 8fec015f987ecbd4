# Runs the tool on a fresh copy of the example site and shows what a user
# sees: the console report, then the run log.
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SITE}/" DESTINATION "${WORK}")
message("== console (in ${WORK})")
execute_process(COMMAND "${TOOL}" WORKING_DIRECTORY "${WORK}")
message("")
message("== BRELMOST.LOG")
file(READ "${WORK}/BRELMOST.LOG" log)
string(REPLACE "\r" "" log "${log}")
message("${log}")
