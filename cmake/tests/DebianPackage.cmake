# Builds the Debian package from the build tree and checks what it holds and what it
# declares. Arguments: -DBUILD_DIR -DCPACK -DDPKG_DEB -DLIBDIR -DWORK, and -DPYTHON_FILES
# (the Python module's files under /usr, separated by commas; empty when it is not built).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
run_step("Packing" ${CPACK} -G DEB -B ${WORK} --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB package ${WORK}/*.deb)
list(LENGTH package count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one package in ${WORK}, found: ${package}")
endif()

run_step("Listing the package" ${DPKG_DEB} --contents ${package})
set(contents "${STEP_OUTPUT}")
set(expected
    ./usr/include/Kestrel/Buffer.h
    ./usr/include/es_loader/ESLoader.h
    ./usr/include/console/ConsoleRegistry.h
    ./usr/${LIBDIR}/libKestrel.a
    ./usr/${LIBDIR}/libes_loader.a
    ./usr/${LIBDIR}/libconsole.a
    ./usr/${LIBDIR}/cmake/Kestrel/KestrelConfig.cmake
    ./usr/${LIBDIR}/cmake/Kestrel/KestrelConfigVersion.cmake
    ./usr/${LIBDIR}/cmake/Kestrel/KestrelTargets.cmake
    ./usr/${LIBDIR}/cmake/Kestrel/FindLibdeflate.cmake
    ./usr/${LIBDIR}/cmake/Kestrel/FindIsal.cmake
    ./usr/${LIBDIR}/cmake/Kestrel/KestrelFindByName.cmake
    ./usr/bin/plugin_dump
    ./usr/bin/console_shell)
string(REPLACE "," ";" PYTHON_FILES "${PYTHON_FILES}")
list(TRANSFORM PYTHON_FILES PREPEND ./usr/)
list(APPEND expected ${PYTHON_FILES})
foreach(path IN LISTS expected)
    string(FIND "${contents}" " ${path}\n" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "The package lacks ${path}:\n${contents}")
    endif()
endforeach()
# Test code and the check programs' sources stay out.
if(contents MATCHES "/tests/|/testing/|/Testing/|Test\\.cpp|LogCapture|PluginFiles|PluginWriter")
    message(FATAL_ERROR "The package holds test files:\n${contents}")
endif()

run_step("Reading the package's dependencies" ${DPKG_DEB} --field ${package} Depends)
set(dependencies libspdlog-dev libfmt-dev libmimalloc-dev zlib1g-dev libdeflate-dev libisal-dev libtsl-hopscotch-map-dev libc6)
if(PYTHON_FILES)
    list(APPEND dependencies python3)
endif()
foreach(dependency IN LISTS dependencies)
    if(NOT STEP_OUTPUT MATCHES "(^|, )${dependency}( |,|\n|$)")
        message(FATAL_ERROR "The package does not depend on ${dependency}: ${STEP_OUTPUT}")
    endif()
endforeach()
