# Programs built again under ThreadSanitizer inside the normal build tree. The project
# libraries a program is made of are compiled again from their own sources with
# -fsanitize=thread and linked against the same third-party libraries, except
# mimalloc, which core/testing/src/ThreadSanitizerAllocator.cpp stands in for (it says
# why). ThreadSanitizer cannot share a process with the address sanitizer and needs
# gcc or clang; where it cannot be had no program is made, so callers check
# `if(TARGET name)` before using one.
#
#   kestrel_add_tsan_executable(name SOURCES files... PROJECT_LIBRARIES targets... [LIBRARIES targets...])
#
# PROJECT_LIBRARIES are compiled again (their compile definitions and include paths
# come along); LIBRARIES are linked as they are, beside the project libraries' own.
#
# KESTREL_THREAD_SANITIZER says whether ThreadSanitizer programs can be made here. MinGW
# has none, as MSVC.
if(KESTREL_SANITIZE OR KESTREL_BUILD_FUZZERS OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(KESTREL_THREAD_SANITIZER OFF)
else()
  set(KESTREL_THREAD_SANITIZER ON)
endif()

function(kestrel_add_tsan_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PROJECT_LIBRARIES;LIBRARIES")
  if(NOT KESTREL_THREAD_SANITIZER)
    return()
  endif()

  set(sources ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/core/testing/src/ThreadSanitizerAllocator.cpp)
  set(includes $<TARGET_PROPERTY:${KESTREL_MIMALLOC},INTERFACE_INCLUDE_DIRECTORIES>)
  set(definitions "")
  set(libraries ${arg_LIBRARIES})
  foreach(library IN LISTS arg_PROJECT_LIBRARIES)
    get_target_property(directory ${library} SOURCE_DIR)
    get_target_property(library_sources ${library} SOURCES)
    list(TRANSFORM library_sources PREPEND ${directory}/)
    list(APPEND sources ${library_sources})
    list(APPEND includes $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND definitions $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    get_target_property(library_links ${library} LINK_LIBRARIES)
    list(APPEND libraries ${library_links})
  endforeach()
  # The project libraries, by any of their names, are in the sources already.
  foreach(library IN LISTS arg_PROJECT_LIBRARIES)
    list(REMOVE_ITEM libraries ${library} Kestrel::${library})
  endforeach()
  if(KestrelTesting IN_LIST arg_PROJECT_LIBRARIES)
    list(REMOVE_ITEM libraries Kestrel::Testing)
  endif()
  list(REMOVE_ITEM libraries ${KESTREL_MIMALLOC})

  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${includes})
  target_compile_definitions(${name} PRIVATE ${definitions})
  target_compile_options(${name} PRIVATE -fsanitize=thread)
  target_link_options(${name} PRIVATE -fsanitize=thread)
  target_link_libraries(${name} PRIVATE ${libraries})
  # A test program as a whole, the libraries' sources included: they are compiled again
  # for it anyway.
  kestrel_test_programs(${name})
endfunction()
