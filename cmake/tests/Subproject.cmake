# Configures a project that adds Kestrel with add_subdirectory and says nothing about its
# options: Kestrel's tests, benchmarks and tools must stay off (their packages are hidden),
# its targets must be there under the Kestrel:: names, and neither its warning flags nor
# its default build type may reach the parent.
# Arguments: -DSOURCE_DIR -DKESTREL_SOURCE_DIR -DWORK and the toolchain (see CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
hide_packages(${WORK}/hidden hidden GTest GMock benchmark CLI11 nlohmann_json)
configure_project("Configuring the parent project" ${SOURCE_DIR} ${WORK}/build
    -DKESTREL_SOURCE_DIR=${KESTREL_SOURCE_DIR} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${hidden})

file(STRINGS ${WORK}/build/CMakeCache.txt buildType REGEX "^CMAKE_BUILD_TYPE:")
if(NOT buildType MATCHES ":[A-Z]+=$")
    message(FATAL_ERROR "Kestrel set the parent's build type: ${buildType}")
endif()

# The compile line of one source of the parent's and one of Kestrel's.
file(READ ${WORK}/build/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    string(JSON command GET "${commands}" ${index} command)
    if(file MATCHES "/subproject/main\\.cpp$")
        set(parentCommand "${command}")
    elseif(file MATCHES "/es_loader/ESLoader\\.cpp$")
        set(kestrelCommand "${command}")
    endif()
endforeach()
if(NOT kestrelCommand MATCHES " -Wextra( |$)")
    message(FATAL_ERROR "Kestrel's own sources are built without its warning flags:\n${kestrelCommand}")
endif()
if(parentCommand MATCHES " -W(all|extra)( |$)")
    message(FATAL_ERROR "Kestrel's warning flags reached the parent's sources:\n${parentCommand}")
endif()
