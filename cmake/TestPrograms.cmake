# Test programs are compiled for a quick build: in RelWithDebInfo (the release and fuzz
# presets) their own sources get -O1 and line tables only (-g1) rather than -O2 and full
# debug information, which takes about 40 % less processor time per source. The libraries and
# tools they test keep the configuration's flags, so what is tested is what is shipped
# (but for the ThreadSanitizer programs, which compile the libraries again for themselves).
#
#   kestrel_test_programs(targets...)
function(kestrel_test_programs)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  endforeach()
endfunction()
