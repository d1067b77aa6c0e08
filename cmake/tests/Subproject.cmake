# Configures a project that adds Kestrel with add_subdirectory and says nothing about its
# options: Kestrel's tests, benchmarks and tools must stay off (their packages are hidden),
# its targets must be there under the Kestrel:: names, and neither its warning flags nor
# its default build type may reach the parent.
# Arguments: -DSOURCE_DIR -DKESTREL_SOURCE_DIR -DWARNING_FLAGS (Kestrel's, separated by
# commas) -DWORK and this build's settings (see CMakeLists.txt).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
hide_packages(${WORK}/hidden hidden GTest GMock benchmark CLI11 nlohmann_json)
configure_project("Configuring the parent project" ${SOURCE_DIR} ${WORK}/build
    -DKESTREL_SOURCE_DIR=${KESTREL_SOURCE_DIR} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${hidden})

file(STRINGS ${WORK}/build/CMakeCache.txt buildType REGEX "^CMAKE_BUILD_TYPE:")
if(NOT buildType MATCHES ":[A-Z]+=$")
    message(FATAL_ERROR "Kestrel set the parent's build type: ${buildType}")
endif()

# The compile lines of one source of the parent's and one of Kestrel's.
file(READ ${WORK}/build/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    string(JSON command GET "${commands}" ${index} command)
    if(file MATCHES "/subproject/main\\.cpp$")
        separate_arguments(parentFlags NATIVE_COMMAND "${command}")
    elseif(file MATCHES "/es_loader/ESLoader\\.cpp$")
        separate_arguments(kestrelFlags NATIVE_COMMAND "${command}")
    endif()
endforeach()
if(NOT parentFlags OR NOT kestrelFlags)
    message(FATAL_ERROR "compile_commands.json lacks the parent's main.cpp or Kestrel's ESLoader.cpp")
endif()

string(REPLACE "," ";" warningFlags "${WARNING_FLAGS}")
foreach(flag IN LISTS warningFlags)
    if(NOT flag IN_LIST kestrelFlags)
        message(FATAL_ERROR "Kestrel's own sources are built without ${flag}: ${kestrelFlags}")
    endif()
    if(flag IN_LIST parentFlags)
        message(FATAL_ERROR "Kestrel's ${flag} reached the parent's sources: ${parentFlags}")
    endif()
endforeach()
