# What `cmake --install` and cpack deliver: the three libraries with their public
# headers, the object of a program's operator new (Kestrel::StandardNew), the CMake
# package that gives Kestrel::Kestrel, Kestrel::es_loader, Kestrel::console and
# Kestrel::StandardNew to find_package(Kestrel), and the tools. Test programs, test
# support and the check programs' sources stay out.
include(CMakePackageConfigHelpers)

set(KESTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrel)

# Headers are the libraries' public header sets (core/, Code/components/*/CMakeLists.txt),
# with the include paths the sources use: <Kestrel/...>, <es_loader/...>, <console/...>.
install(TARGETS Kestrel es_loader console KestrelStandardNew EXPORT KestrelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/kestrel
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The tools that ship with the libraries: a new tool is one more name in this list.
if(KESTREL_BUILD_TOOLS)
    install(TARGETS
        plugin_dump
        console_shell
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT KestrelTargets NAMESPACE Kestrel:: DESTINATION ${KESTREL_CMAKE_DIR})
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
    DESTINATION ${KESTREL_CMAKE_DIR})

# cpack -G DEB: one development package. The libraries are static, so their users need
# the development packages of KESTREL_DEPENDENCIES; the shared libraries the tools load
# are found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME libkestrel-dev)
set(CPACK_PACKAGE_VENDOR Kestrel)
set(CPACK_PACKAGE_CONTACT "Kestrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plugin loader and in-game console libraries for game-side code")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libspdlog-dev, libfmt-dev, libmimalloc-dev, zlib1g-dev, libdeflate-dev, libisal-dev, libtsl-hopscotch-map-dev")
# The Python module (python/CMakeLists.txt) is built for one minor version of Python.
if(TARGET kestrel_python)
    math(EXPR nextMinor "${KESTREL_PYTHON_VERSION_MINOR} + 1")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
        ", python3 (>= ${KESTREL_PYTHON_VERSION_MAJOR}.${KESTREL_PYTHON_VERSION_MINOR}~)"
        ", python3 (<< ${KESTREL_PYTHON_VERSION_MAJOR}.${nextMinor})")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs go in stripped, as Debian ships them; CMake leaves static libraries alone.
set(CPACK_STRIP_FILES ON)
include(CPack)
