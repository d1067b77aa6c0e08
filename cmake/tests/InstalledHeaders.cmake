# Checks the headers of the installed prefix: exactly the libraries' public header sets
# are there, none of the headers that must stay internal is among them, and each one
# compiles on its own against the prefix (headers/CMakeLists.txt).
# Arguments: -DPREFIX -DINCLUDEDIR (relative to PREFIX) -DPUBLIC (the public headers'
# include paths) -DINTERNAL (headers that must never be installed), both lists separated
# by commas, -DSOURCE_DIR (the header project) -DWORK and this build's settings.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

string(REPLACE "," ";" PUBLIC "${PUBLIC}")
string(REPLACE "," ";" INTERNAL "${INTERNAL}")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX}/${INCLUDEDIR} ${PREFIX}/${INCLUDEDIR}/*)

foreach(header IN LISTS INTERNAL)
    if(header IN_LIST PUBLIC OR header IN_LIST installed)
        message(FATAL_ERROR "The internal header ${header} is public or installed")
    endif()
endforeach()
foreach(header IN LISTS installed)
    if(NOT header IN_LIST PUBLIC)
        message(FATAL_ERROR "${header} is installed but is no public header")
    endif()
endforeach()
foreach(header IN LISTS PUBLIC)
    if(NOT header IN_LIST installed)
        message(FATAL_ERROR "The public header ${header} is not installed")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
string(REPLACE ";" "," headers "${installed}")
configure_project("Configuring the header check" ${SOURCE_DIR} ${WORK}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG} -DHEADERS=${headers})
expect_package_from(${WORK} ${PREFIX})
run_step("Compiling each installed header on its own" ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG})
