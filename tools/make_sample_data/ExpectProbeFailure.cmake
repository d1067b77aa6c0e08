# Runs plugin_probe in a folder without "data": it must exit with a failure, say
# why, and fail all eight cases. Arguments: -DPROBE=... -DWORKING_DIRECTORY=..., and
# -DEMULATOR=... (a probe built for another system runs in it; its arguments separated
# by commas).
file(REMOVE_RECURSE ${WORKING_DIRECTORY})
file(MAKE_DIRECTORY ${WORKING_DIRECTORY})
string(REPLACE "," ";" EMULATOR "${EMULATOR}")
execute_process(
    COMMAND ${EMULATOR} ${PROBE}
    WORKING_DIRECTORY ${WORKING_DIRECTORY}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
message("${output}")
if(result EQUAL 0)
    message(FATAL_ERROR "plugin_probe succeeded without a data directory.")
endif()
if(NOT output MATCHES "Data directory not found\\.")
    message(FATAL_ERROR "plugin_probe did not report \"Data directory not found.\"")
endif()
if(NOT output MATCHES "8 FAILED TESTS")
    message(FATAL_ERROR "plugin_probe did not fail all eight cases.")
endif()
