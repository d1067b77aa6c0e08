# Finds ISA-L (Intel's storage acceleration library), whose CRC-32 of the zlib polynomial
# runs at memory speed, and defines the imported target Isal::Isal. Debian's libisal-dev
# ships no CMake package, so the header and the library are looked up by name (its own
# Windows makefile names the library isa-l); pkg-config's paths are hints.
include(${CMAKE_CURRENT_LIST_DIR}/KestrelFindByName.cmake)
kestrel_find_by_name(Isal PKG_CONFIG libisal HEADER isa-l/crc.h NAMES isal libisal isa-l isa-l_static)
