# Every test program goes through kestrel_test_programs, which compiles it for a quick
# build (docs/build.md has the figures):
#
# - A unity build: its sources are compiled a few at a time as one unit each, so the
#   headers they share (googletest's above all) are read, and their templates and inline
#   functions compiled, once per batch instead of once per source. So no two of its
#   sources define the same name in their anonymous namespaces: a helper that two need
#   lives in a test-support header (cmake/UnityBuild.cmake).
# - In RelWithDebInfo (the release and fuzz presets) their own sources get -O1 and line
#   tables only (-g1) rather than -O2 and full debug information, which takes about 40 %
#   less processor time per source. The libraries and tools they test keep the
#   configuration's flags, so what is tested is what is shipped (but for the
#   ThreadSanitizer programs, which compile the libraries again for themselves).
#
#   kestrel_test_programs(targets...)
function(kestrel_test_programs)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTREL_TEST_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # A fixture in an anonymous namespace is local to its source, as it should be, but
      # inside a unit of several sources gcc takes it for one in a header.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
    endif()
  endforeach()
endfunction()

# Sources per unit of a test program: large enough that the shared headers are read
# seldom, small enough that a program's units still spread over the processors.
set(KESTREL_TEST_UNITY_BATCH 8 CACHE STRING "Sources per unit of a test program (0: all in one)")

