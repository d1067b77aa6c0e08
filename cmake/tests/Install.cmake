# Installs the build tree into a fresh prefix, for the tests that use the installed
# package, with the licence beside it. Arguments: -DBUILD_DIR -DPREFIX -DCONFIG.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${PREFIX})
run_step("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
if(NOT EXISTS ${PREFIX}/share/doc/Kestrel/LICENSE)
    message(FATAL_ERROR "The install has no share/doc/Kestrel/LICENSE")
endif()
