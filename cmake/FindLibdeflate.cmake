# Finds libdeflate, the whole-buffer inflater of compressed records, and defines the
# imported target Libdeflate::Libdeflate. Debian's libdeflate-dev ships no CMake
# package, so the header and the library are looked up by name (Windows package
# managers name the static library deflatestatic); pkg-config's paths are hints.
include(${CMAKE_CURRENT_LIST_DIR}/KestrelFindByName.cmake)
kestrel_find_by_name(Libdeflate PKG_CONFIG libdeflate HEADER libdeflate.h NAMES deflate libdeflate deflatestatic)
