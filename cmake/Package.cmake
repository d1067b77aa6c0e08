# What `cmake --install` and cpack deliver: the three libraries with their public
# headers, the object of a program's operator new (Kestrel::StandardNew), the CMake
# package that gives Kestrel::Kestrel, Kestrel::es_loader, Kestrel::console and
# Kestrel::StandardNew to find_package(Kestrel), the tools, the Python module (python/)
# and the licence. Test programs, test support and the check programs' sources stay out.
#
# Each install rule belongs to a component, which is one Debian package:
#   dev      libkestrel-dev    libraries, headers, the CMake package
#   tools    kestrel-tools     plugin_dump, console_shell
#   python   python3-kestrel   the Python module and its stubs (python/CMakeLists.txt)
# A plain install has all of them, and the licence as share/doc/Kestrel/LICENSE.
include(CMakePackageConfigHelpers)

set(KESTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrel)

# Headers are the libraries' public header sets (core/, Code/components/*/CMakeLists.txt),
# with the include paths the sources use: <Kestrel/...>, <es_loader/...>, <console/...>.
install(TARGETS Kestrel es_loader console KestrelStandardNew EXPORT KestrelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/kestrel COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The tools that ship with the libraries: a new tool is one more name in this list.
if(KESTREL_BUILD_TOOLS)
    install(TARGETS
        plugin_dump
        console_shell
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

install(EXPORT KestrelTargets NAMESPACE Kestrel:: DESTINATION ${KESTREL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KestrelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KestrelConfig.cmake
    INSTALL_DESTINATION ${KESTREL_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrelConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestrelConfig.cmake ${PROJECT_BINARY_DIR}/KestrelConfigVersion.cmake
    ${CMAKE_CURRENT_LIST_DIR}/FindLibdeflate.cmake
    ${CMAKE_CURRENT_LIST_DIR}/FindIsal.cmake
    ${CMAKE_CURRENT_LIST_DIR}/KestrelFindByName.cmake
    DESTINATION ${KESTREL_CMAKE_DIR} COMPONENT dev)
# The licence of a plain install; each Debian package carries it as its copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/Kestrel COMPONENT license)

# cpack -G DEB: one package per component above. The libraries are static, so their
# users need the development packages of KESTREL_DEPENDENCIES; the shared libraries the
# programs and the module load are found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR Kestrel)
# No address of the project's own yet: example.org stands for it.
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@example.org>" CACHE STRING
    "The Debian packages' maintainer, as \"Name <address>\"")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs go in stripped, as Debian ships them; CMake leaves static libraries alone.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libspdlog-dev, libfmt-dev, libmimalloc-dev, zlib1g-dev, libdeflate-dev, libisal-dev, libtsl-hopscotch-map-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Plugin loader and in-game console libraries for game-side code (C++)
Static C++20 libraries for game-side code: es_loader reads a game's load order
of plugin files into a record collection queried by form id; console is an
in-game console of typed commands and settings with ini persistence; Kestrel is
their core of allocators, containers and a bounds-checked byte reader. With the
CMake package that find_package(Kestrel) finds.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kestrel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Tools to inspect game plugin files and drive an in-game console
plugin_dump shows what a game's load order holds: its files, record counts,
decoded records as a report or as JSON, overrides, and a manifest to compare
two installations. console_shell hosts Kestrel's in-game console in a
terminal.")

# The Python module (python/CMakeLists.txt) is built for one minor version of Python.
if(TARGET kestrel_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kestrel)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    math(EXPR nextMinor "${KESTREL_PYTHON_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${KESTREL_PYTHON_VERSION_MAJOR}.${KESTREL_PYTHON_VERSION_MINOR}~), python3 (<< ${KESTREL_PYTHON_VERSION_MAJOR}.${nextMinor})")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 module to read game plugin files with Kestrel's loader
The module kestrel loads a game's data folder with Kestrel's plugin loader and
gives its records as read-only Python objects that point into the loaded
collection, with type stubs for editors.")
endif()

# Every package's /usr/share/doc/<package>: the licence as a machine-readable copyright
# file, and the changelog (cmake/debian/changelog, whose version must be the project's),
# compressed as Debian's tools do. Only cpack installs them (EXCLUDE_FROM_ALL), into each
# component's package.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licenceLines)
list(FILTER licenceLines EXCLUDE REGEX "^MIT License$")
list(POP_FRONT licenceLines)
list(GET licenceLines 0 KESTREL_COPYRIGHT)
string(REGEX REPLACE "^Copyright \\(c\\) " "" KESTREL_COPYRIGHT "${KESTREL_COPYRIGHT}")
list(POP_FRONT licenceLines)
set(KESTREL_LICENSE_TEXT "")
foreach(line IN LISTS licenceLines)
    if(line STREQUAL "")
        set(line ".")
    endif()
    string(APPEND KESTREL_LICENSE_TEXT " ${line}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" KESTREL_LICENSE_TEXT "${KESTREL_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" KESTREL_LICENSE_TEXT "${KESTREL_LICENSE_TEXT}")
set(debianDoc ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debianDoc}/copyright @ONLY)
find_program(KESTREL_GZIP gzip)
if(KESTREL_GZIP)
    execute_process(COMMAND ${KESTREL_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
        OUTPUT_FILE ${debianDoc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        string(TOUPPER ${component} upper)
        install(FILES ${debianDoc}/copyright ${debianDoc}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
    endforeach()
endif()
include(CPack)
