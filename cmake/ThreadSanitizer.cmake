# Programs built again under ThreadSanitizer inside the normal build tree. The project
# libraries a program is made of are compiled again from their own sources with
# -fsanitize=thread, once each for all such programs (the static library
# <library>_for_tsan, made when a program first needs it), and linked against the same
# third-party libraries, except mimalloc, which core/testing/src/ThreadSanitizerAllocator.cpp
# stands in for (it says why). ThreadSanitizer cannot share a process with the address
# sanitizer and needs gcc or clang; where it cannot be had no program is made, so callers
# check `if(TARGET name)` before using one.
#
#   kestrel_add_tsan_executable(name SOURCES files... PROJECT_LIBRARIES targets... [LIBRARIES targets...])
#
# PROJECT_LIBRARIES are linked as their instrumented copies (their compile definitions
# and include paths come along, and the copies of the project libraries they link);
# LIBRARIES are linked as they are.
#
# KESTREL_THREAD_SANITIZER says whether ThreadSanitizer programs can be made here. MinGW
# has none, as MSVC.
if(KESTREL_SANITIZE OR KESTREL_BUILD_FUZZERS OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(KESTREL_THREAD_SANITIZER OFF)
else()
  set(KESTREL_THREAD_SANITIZER ON)
endif()

# The project's own static library that a link item names, or nothing (a third-party
# library, an interface library).
function(kestrel_project_library item out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET ${item})
    return()
  endif()
  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    set(item ${aliased})
  endif()
  get_target_property(imported ${item} IMPORTED)
  get_target_property(type ${item} TYPE)
  if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
    set(${out} ${item} PARENT_SCOPE)
  endif()
endfunction()

# Makes <library>_for_tsan, and the copies of the project libraries it links, unless made.
function(kestrel_tsan_library library)
  set(copy ${library}_for_tsan)
  if(TARGET ${copy})
    return()
  endif()
  get_target_property(directory ${library} SOURCE_DIR)
  get_target_property(sources ${library} SOURCES)
  list(TRANSFORM sources PREPEND ${directory}/)
  if(library STREQUAL "Kestrel")
    # In place of mimalloc, whose header its allocator includes.
    list(APPEND sources ${PROJECT_SOURCE_DIR}/core/testing/src/ThreadSanitizerAllocator.cpp)
  endif()
  get_target_property(links ${library} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  list(REMOVE_ITEM links ${KESTREL_MIMALLOC})
  # The project libraries by their copies.
  set(copiedLinks "")
  foreach(link IN LISTS links)
    kestrel_project_library(${link} project)
    if(project)
      kestrel_tsan_library(${project})
      list(APPEND copiedLinks ${project}_for_tsan)
    else()
      list(APPEND copiedLinks ${link})
    endif()
  endforeach()

  add_library(${copy} STATIC ${sources})
  target_include_directories(${copy}
    PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES> $<TARGET_PROPERTY:${KESTREL_MIMALLOC},INTERFACE_INCLUDE_DIRECTORIES>
    INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${copy} PUBLIC $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
  target_compile_options(${copy} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_OPTIONS> PUBLIC -fsanitize=thread)
  target_link_options(${copy} INTERFACE -fsanitize=thread)
  target_link_libraries(${copy} PUBLIC ${copiedLinks})
  # Test code as a whole, the libraries' sources included: they are compiled again for
  # the tests anyway.
  kestrel_test_programs(${copy})
endfunction()

function(kestrel_add_tsan_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PROJECT_LIBRARIES;LIBRARIES")
  if(NOT KESTREL_THREAD_SANITIZER)
    return()
  endif()

  set(libraries ${arg_LIBRARIES})
  foreach(library IN LISTS arg_PROJECT_LIBRARIES)
    kestrel_tsan_library(${library})
    list(APPEND libraries ${library}_for_tsan)
  endforeach()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${libraries})
  kestrel_test_programs(${name})
endfunction()
