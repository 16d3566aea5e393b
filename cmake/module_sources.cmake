# The module's sources, built twice: as the static library pilo_module that
# tests link with the test host, and as the shared library trenko that a
# host loads (exporting _init__trenko; the host's calls resolve against the
# host program when it is loaded).
set(PILO_MODULE_SOURCES
)

if(PILO_MODULE_SOURCES)
  add_library(pilo_module STATIC ${PILO_MODULE_SOURCES})
  target_link_libraries(pilo_module PUBLIC Threads::Threads)
endif()
