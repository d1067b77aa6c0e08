# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads, as std::thread
# needs). The dependencies come from KESTREL_WINDOWS_PREFIX (scripts/windows.sh builds
# them there); the programs run under Wine, when it is installed, for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_TRIPLE}-windres)

# Where scripts/windows.sh puts them, unless said otherwise.
if(NOT KESTREL_WINDOWS_PREFIX AND DEFINED ENV{KESTREL_WINDOWS_PREFIX})
  set(KESTREL_WINDOWS_PREFIX "$ENV{KESTREL_WINDOWS_PREFIX}")
elseif(NOT KESTREL_WINDOWS_PREFIX)
  if(DEFINED ENV{KESTREL_WINDOWS_CACHE})
    set(KESTREL_WINDOWS_PREFIX "$ENV{KESTREL_WINDOWS_CACHE}/deps")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KESTREL_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/kestrel/windows/deps")
  else()
    set(KESTREL_WINDOWS_PREFIX "$ENV{HOME}/.cache/kestrel/windows/deps")
  endif()
endif()
set(KESTREL_WINDOWS_PREFIX "${KESTREL_WINDOWS_PREFIX}" CACHE PATH "Where the Windows builds of the dependencies are")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTREL_WINDOWS_PREFIX)

# Libraries, headers and packages only from the prefix, the prefixes given in
# CMAKE_PREFIX_PATH (an installed Kestrel for Windows) and the compiler's own tree; the
# build machine's are for Linux.
set(CMAKE_FIND_ROOT_PATH ${KESTREL_WINDOWS_PREFIX} ${CMAKE_PREFIX_PATH} /usr/${KESTREL_MINGW_TRIPLE})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(APPEND CMAKE_PREFIX_PATH ${KESTREL_WINDOWS_PREFIX})
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise report the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${KESTREL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Large test programs pass the default object format's section limit.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
# Linked statically, the programs need none of the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(KESTREL_WINE wine)
if(KESTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTREL_WINE})
endif()
