# Helpers of the package test scripts (run with cmake -P).

# Runs a command; a failure stops the test with the command's output. What it printed
# is left in STEP_OUTPUT.
function(run_step aWhat)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${aWhat} failed (${result}):\n${output}")
    endif()
    set(STEP_OUTPUT "${output}" PARENT_SCOPE)
endfunction()

# Writes package files into aDirectory that stop a configure as soon as it looks for
# one of the named packages, by module or by config file, and sets aArguments to the
# cache entries that send find_package there first.
function(hide_packages aDirectory aArguments)
    set(arguments -DCMAKE_MODULE_PATH=${aDirectory})
    foreach(package IN LISTS ARGN)
        set(stop "message(FATAL_ERROR \"find_package(${package}) was called\")\n")
        foreach(file IN ITEMS Find${package} ${package}Config ${package}ConfigVersion)
            file(WRITE ${aDirectory}/${file}.cmake "${stop}")
        endforeach()
        list(APPEND arguments -D${package}_DIR=${aDirectory})
    endforeach()
    set(${aArguments} ${arguments} PARENT_SCOPE)
endfunction()

# Configures aSource into aBinary with the build's generator and compilers, or its
# toolchain file (TOOLCHAIN_FILE) when it has one, and its compiler cache (LAUNCHER).
function(configure_project aWhat aSource aBinary)
    if(TOOLCHAIN_FILE)
        set(compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DKESTREL_WINDOWS_PREFIX=${KESTREL_WINDOWS_PREFIX})
    else()
        set(compilers -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    endif()
    if(LAUNCHER)
        list(APPEND compilers -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
    endif()
    run_step("${aWhat}" ${CMAKE_COMMAND} -S ${aSource} -B ${aBinary} -G ${GENERATOR} ${compilers} ${ARGN})
endfunction()

# Stops the test unless the project configured in aBinary found the Kestrel package in
# aPrefix: an installed copy elsewhere on the machine must not stand in for the one under test.
function(expect_package_from aBinary aPrefix)
    file(STRINGS ${aBinary}/CMakeCache.txt packageDir REGEX "^Kestrel_DIR:")
    string(REGEX REPLACE "^[^=]*=" "" packageDir "${packageDir}")
    cmake_path(IS_PREFIX aPrefix "${packageDir}" NORMALIZE fromPrefix)
    if(NOT fromPrefix)
        message(FATAL_ERROR "find_package(Kestrel) found ${packageDir}, not the package in ${aPrefix}")
    endif()
endfunction()
