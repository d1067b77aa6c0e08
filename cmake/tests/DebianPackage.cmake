# Builds the Debian packages from the build tree and checks what each holds and declares,
# and that lintian finds no error in them. Arguments: -DBUILD_DIR -DCPACK -DDPKG_DEB -DGZIP
# -DLINTIAN -DLIBDIR (the libraries' folder under /usr, the multiarch one) -DVERSION
# -DLICENSE -DWORK, and -DPYTHON_FILES (the Python module's files under /usr, separated by
# commas; empty when it is not built).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
run_step("Packing" ${CPACK} -G DEB -B ${WORK} --config ${BUILD_DIR}/CPackConfig.cmake)

string(REPLACE "," ";" PYTHON_FILES "${PYTHON_FILES}")
set(packages libkestrel-dev kestrel-tools)
set(libkestrel-dev_files
    usr/include/Kestrel/Buffer.h
    usr/include/es_loader/ESLoader.h
    usr/include/console/ConsoleRegistry.h
    usr/${LIBDIR}/libKestrel.a
    usr/${LIBDIR}/libes_loader.a
    usr/${LIBDIR}/libconsole.a
    usr/${LIBDIR}/cmake/Kestrel/KestrelConfig.cmake
    usr/${LIBDIR}/cmake/Kestrel/KestrelConfigVersion.cmake
    usr/${LIBDIR}/cmake/Kestrel/KestrelTargets.cmake
    usr/${LIBDIR}/cmake/Kestrel/FindLibdeflate.cmake
    usr/${LIBDIR}/cmake/Kestrel/FindIsal.cmake
    usr/${LIBDIR}/cmake/Kestrel/KestrelFindByName.cmake)
set(libkestrel-dev_depends libspdlog-dev libfmt-dev libmimalloc-dev zlib1g-dev libdeflate-dev libisal-dev
    libtsl-hopscotch-map-dev)
set(kestrel-tools_files usr/bin/plugin_dump usr/bin/console_shell)
set(kestrel-tools_depends libc6 "libspdlog[^ ,]*" libedit2)
if(PYTHON_FILES)
    list(APPEND packages python3-kestrel)
    list(TRANSFORM PYTHON_FILES PREPEND usr/ OUTPUT_VARIABLE python3-kestrel_files)
    set(python3-kestrel_depends python3 libc6)
endif()

file(GLOB debs RELATIVE ${WORK} ${WORK}/*.deb)
list(SORT debs)
set(expectedDebs ${packages})
list(TRANSFORM expectedDebs APPEND _${VERSION}_)
foreach(deb IN LISTS expectedDebs)
    if(NOT debs MATCHES "(^|;)${deb}[a-z0-9]+\\.deb")
        message(FATAL_ERROR "No package ${deb}*.deb among: ${debs}")
    endif()
endforeach()
list(LENGTH debs count)
list(LENGTH packages expectedCount)
if(NOT count EQUAL expectedCount)
    message(FATAL_ERROR "Expected the packages ${packages}, found: ${debs}")
endif()

file(READ ${LICENSE} licence)
string(REGEX MATCH "Permission is hereby granted[^\n]*" licenceStart "${licence}")
foreach(package IN LISTS packages)
    file(GLOB deb ${WORK}/${package}_*.deb)
    run_step("Listing ${package}" ${DPKG_DEB} --contents ${deb})
    set(contents "${STEP_OUTPUT}")
    set(expected ${${package}_files} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.gz)
    foreach(path IN LISTS expected)
        string(FIND "${contents}" " ./${path}\n" position)
        if(position EQUAL -1)
            message(FATAL_ERROR "${package} lacks /${path}:\n${contents}")
        endif()
    endforeach()
    # Each file in one package only, and test code and the check programs' sources in none.
    foreach(other IN LISTS packages)
        if(NOT other STREQUAL package)
            foreach(path IN LISTS ${other}_files)
                string(FIND "${contents}" " ./${path}\n" position)
                if(NOT position EQUAL -1)
                    message(FATAL_ERROR "${package} holds /${path}, which belongs to ${other}")
                endif()
            endforeach()
        endif()
    endforeach()
    if(contents MATCHES "/tests/|/testing/|/Testing/|Test\\.cpp|LogCapture|PluginFiles|PluginWriter")
        message(FATAL_ERROR "${package} holds test files:\n${contents}")
    endif()
    # Nothing outside /usr, and no library outside the multiarch folder.
    if(contents MATCHES " \\./(etc|opt|lib|bin)/" OR contents MATCHES " \\./usr/lib/lib[^/]*\\.a\n")
        message(FATAL_ERROR "${package} installs outside /usr or beside the multiarch folder:\n${contents}")
    endif()

    run_step("Reading ${package}'s dependencies" ${DPKG_DEB} --field ${deb} Depends)
    foreach(dependency IN LISTS ${package}_depends)
        if(NOT STEP_OUTPUT MATCHES "(^|, )(${dependency})( |,|\n|$)")
            message(FATAL_ERROR "${package} does not depend on ${dependency}: ${STEP_OUTPUT}")
        endif()
    endforeach()

    # The licence as its copyright file; the changelog's latest entry is this version.
    file(REMOVE_RECURSE ${WORK}/files)
    run_step("Unpacking ${package}" ${DPKG_DEB} --extract ${deb} ${WORK}/files)
    file(READ ${WORK}/files/usr/share/doc/${package}/copyright copyright)
    string(FIND "${copyright}" "${licenceStart}" position)
    if(position EQUAL -1 OR NOT copyright MATCHES "\nLicense: Expat\n")
        message(FATAL_ERROR "${package}'s copyright file does not give the licence:\n${copyright}")
    endif()
    run_step("Reading ${package}'s changelog" ${GZIP} -dc ${WORK}/files/usr/share/doc/${package}/changelog.gz)
    if(NOT STEP_OUTPUT MATCHES "^kestrel \\(${VERSION}\\) ")
        message(FATAL_ERROR "${package}'s changelog does not begin with version ${VERSION}:\n${STEP_OUTPUT}")
    endif()
endforeach()

# Errors fail the test; what lintian still warns of is printed (docs/build.md says why each remains).
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/setup.sh installs it)")
endif()
file(GLOB debs ${WORK}/*.deb)
execute_process(COMMAND ${LINTIAN} --fail-on error --tag-display-limit 0 ${debs}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "lintian:\n${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian failed (${result}):\n${output}")
endif()
