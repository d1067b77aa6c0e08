# Compiles through ccache when it is installed, so that a second build of a tree, a new
# clone's build and the tests' nested builds reuse what was compiled before. Only for a
# top-level build that chose no launcher of its own (CMAKE_<LANG>_COMPILER_LAUNCHER), and
# not with MSVC; -DKESTREL_CCACHE=OFF turns it off.
#
# The cache is keyed on the compile line, so ccache is told that paths inside the source
# tree count relative to it (base_dir) and that the build folder does not matter
# (hash_dir): two clones, or two trees of one clone built with the same flags, then share
# their objects. The source tree is named "." in the debug information and in __FILE__
# (the test frameworks' messages) for the same reason: an object made in one clone says
# nothing of that clone's path, and the unity builds' sources, which name the files they
# include by absolute path, preprocess to the same text in every clone. ccache's own
# settings (its folder, its size) stay the user's.
option(KESTREL_CCACHE "Compile through ccache when it is installed" ON)
if(NOT KESTREL_CCACHE OR MSVC OR CMAKE_C_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(KESTREL_CCACHE_PROGRAM ccache)
if(NOT KESTREL_CCACHE_PROGRAM)
  return()
endif()
set(KESTREL_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
  ${KESTREL_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${KESTREL_COMPILER_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTREL_COMPILER_LAUNCHER})
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
