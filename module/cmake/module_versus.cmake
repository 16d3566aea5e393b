# The versus subsystem's sources: rooms, a player's versus game, garbage,
# the opponents' pictures, the room screen and the results.
# module/cmake/module.cmake builds the module from these and the other lists.
list(APPEND PILO_MODULE_SOURCES
  # versus: rooms, the game, garbage, pictures, the room screen, results
  ${CMAKE_SOURCE_DIR}/module/versus/pilvrm.cc
  ${CMAKE_SOURCE_DIR}/module/versus/pilvgm.cc
  ${CMAKE_SOURCE_DIR}/module/versus/pilvgb.cc
  ${CMAKE_SOURCE_DIR}/module/versus/pilvpc.cc
  ${CMAKE_SOURCE_DIR}/module/versus/pilvsc.cc
  ${CMAKE_SOURCE_DIR}/module/versus/pilvrc.cc
)
