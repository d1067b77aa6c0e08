# Installs the build tree into a fresh prefix, then configures and builds the example
# program against that prefix alone.
# Arguments: -DBUILD_DIR -DPREFIX -DSOURCE_DIR (the example) -DWORK and this build's settings.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${PREFIX} ${WORK})
run_step("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
configure_project("Configuring the example" ${SOURCE_DIR} ${WORK}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG})

# An installed copy elsewhere on the machine must not stand in for the one under test.
file(STRINGS ${WORK}/CMakeCache.txt packageDir REGEX "^Kestrel_DIR:")
string(REGEX REPLACE "^[^=]*=" "" packageDir "${packageDir}")
cmake_path(IS_PREFIX PREFIX "${packageDir}" NORMALIZE fromPrefix)
if(NOT fromPrefix)
    message(FATAL_ERROR "find_package(Kestrel) found ${packageDir}, not the package in ${PREFIX}")
endif()

run_step("Building the example" ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG})
