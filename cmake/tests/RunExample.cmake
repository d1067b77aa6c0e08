# Runs the example program on the sample data set with three console lines and checks
# what it reports: the load order's size, and the world command before and after its
# setting is switched on. Arguments: -DPROGRAM -DDATA, and -DEMULATOR (a program built for
# another system runs in it; its arguments separated by commas).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

string(REPLACE "," ";" EMULATOR "${EMULATOR}")
run_step("Running the example" ${EMULATOR} ${PROGRAM} ${DATA} "/world 60" "/set world:show_meshes true" "/world 60")
message("${STEP_OUTPUT}")

# The sample data set has seven files, and its main world 0x3C "Tamriel" 13077 meshes.
set(expected
    "7 files in the load order, "
    "\nworld 0x3C: Tamriel\n"
    "\nSet world:show_meshes to true\n"
    "\nworld 0x3C: Tamriel, 13077 navigation meshes\n")
foreach(text IN LISTS expected)
    string(FIND "${STEP_OUTPUT}" "${text}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "The example did not print \"${text}\"")
    endif()
endforeach()
