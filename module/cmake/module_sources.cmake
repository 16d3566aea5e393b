# The module's engine sources: the game record, pieces, movement, rows,
# cell drawing, sounds, the pause notice and the support library.  module/cmake/module.cmake builds
# the module from these and the lists of the other subsystems.
set(PILO_MODULE_SOURCES
  # engine: the game record, pieces, movement, rows
  ${CMAKE_SOURCE_DIR}/module/engine/pilrec.cc
  ${CMAKE_SOURCE_DIR}/module/engine/pilpce.cc
  ${CMAKE_SOURCE_DIR}/module/engine/pilbrd.cc
  ${CMAKE_SOURCE_DIR}/module/engine/pilmov.cc
  ${CMAKE_SOURCE_DIR}/module/engine/pilrow.cc
  # screen: cell drawing, the cells of one step in their cheapest order, sounds, the pause notice
  ${CMAKE_SOURCE_DIR}/module/screen/pilbat.cc
  ${CMAKE_SOURCE_DIR}/module/screen/pilcel.cc
  ${CMAKE_SOURCE_DIR}/module/screen/pilsnd.cc
  ${CMAKE_SOURCE_DIR}/module/screen/pilpau.cc
  # support: text pool and prompt helpers, random numbers
  ${CMAKE_SOURCE_DIR}/module/support/pilfmt.cc
  ${CMAKE_SOURCE_DIR}/module/support/pilrnd.cc
)
