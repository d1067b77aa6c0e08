# Unity builds compile a target's sources a few at a time as one unit each, so that the
# headers they share are read, and their templates and inline functions compiled, once
# per unit instead of once per source (docs/build.md has the figures). Test programs are
# always built so (cmake/TestPrograms.cmake); the trees that exist only to be tested
# (the sanitize, fuzz and windows presets) build the libraries and tools so as well,
# while the release tree, whose libraries are installed and measured, compiles them one
# source at a time.
#
# A source that cannot share a unit with the others of its target (a platform file, whose
# system headers' macros must not reach other sources) is compiled on its own, with the
# reason beside the call. A name that the anonymous namespaces of two sources both define
# is no reason: the same idea gets one home in a header, two ideas get two names.
#
#   kestrel_sources_alone(files...)
#
# (files of the current directory).
function(kestrel_sources_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
