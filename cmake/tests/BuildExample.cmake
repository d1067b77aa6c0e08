# Configures and builds the example program against the installed prefix alone.
# Arguments: -DPREFIX -DSOURCE_DIR (the example) -DWORK and this build's settings.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
configure_project("Configuring the example" ${SOURCE_DIR} ${WORK}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG})
expect_package_from(${WORK} ${PREFIX})
run_step("Building the example" ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG})
