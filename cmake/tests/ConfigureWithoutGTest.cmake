# Configures the project with BUILD_TESTING=OFF while any lookup of googletest or Google
# Benchmark stops the configure: generation then also proves that no target links them.
# Arguments: -DSOURCE_DIR -DWORK and this build's settings (see CMakeLists.txt).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
hide_packages(${WORK}/hidden hidden GTest GMock benchmark)
configure_project("Configuring with BUILD_TESTING=OFF" ${SOURCE_DIR} ${WORK}/build -DBUILD_TESTING=OFF ${hidden})

if(EXISTS ${WORK}/build/CTestTestfile.cmake)
    message(FATAL_ERROR "BUILD_TESTING=OFF still registered tests")
endif()
