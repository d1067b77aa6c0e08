# The shape of the find modules of libraries that ship no CMake package (Debian's
# libdeflate-dev and libisal-dev): the header and the library looked up by name, with
# pkg-config's paths as hints, then the imported target <Package>::<Package>. A macro, so
# that <Package>_FOUND and the cache entries land where find_package looks for them.
#
#   kestrel_find_by_name(Package PKG_CONFIG module HEADER path NAMES library names...)
#
# sets <PACKAGE>_INCLUDE_DIR and <PACKAGE>_LIBRARY (the name in upper case).
macro(kestrel_find_by_name package)
  cmake_parse_arguments(_kfbn "" "PKG_CONFIG;HEADER" "NAMES" ${ARGN})
  string(TOUPPER ${package} _kfbn_upper)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_${_kfbn_upper} QUIET ${_kfbn_PKG_CONFIG})
  endif()
  find_path(${_kfbn_upper}_INCLUDE_DIR ${_kfbn_HEADER} HINTS ${PC_${_kfbn_upper}_INCLUDE_DIRS})
  find_library(${_kfbn_upper}_LIBRARY NAMES ${_kfbn_NAMES} HINTS ${PC_${_kfbn_upper}_LIBRARY_DIRS})

  include(FindPackageHandleStandardArgs)
  find_package_handle_standard_args(${package} REQUIRED_VARS ${_kfbn_upper}_LIBRARY ${_kfbn_upper}_INCLUDE_DIR)
  mark_as_advanced(${_kfbn_upper}_INCLUDE_DIR ${_kfbn_upper}_LIBRARY)

  if(${package}_FOUND AND NOT TARGET ${package}::${package})
    add_library(${package}::${package} UNKNOWN IMPORTED)
    set_target_properties(${package}::${package} PROPERTIES
      IMPORTED_LOCATION ${${_kfbn_upper}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${${_kfbn_upper}_INCLUDE_DIR})
  endif()
endmacro()
