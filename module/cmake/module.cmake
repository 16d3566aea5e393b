# The module, built twice from the subsystems' source lists: as the static
# library pilo_module that tests link with the test host, and as the shared
# library trenko that a host loads (the host's calls resolve against the
# host program when it is loaded).
include(${CMAKE_SOURCE_DIR}/module/cmake/module_sources.cmake)
include(${CMAKE_SOURCE_DIR}/module/cmake/module_realtime.cmake OPTIONAL)
include(${CMAKE_SOURCE_DIR}/module/cmake/module_host.cmake OPTIONAL)
include(${CMAKE_SOURCE_DIR}/module/cmake/module_versus.cmake OPTIONAL)

if(PILO_MODULE_SOURCES)
  add_library(pilo_module STATIC ${PILO_MODULE_SOURCES})
  target_link_libraries(pilo_module PUBLIC Threads::Threads)
endif()

# The loadable module and its files (when start-up exists).
include(${CMAKE_SOURCE_DIR}/module/cmake/module_files.cmake OPTIONAL)
