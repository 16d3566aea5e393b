# The module's host integration and high scores: registration, start-up
# and shutdown, channel context and prompts, the menu, the game lifecycle,
# the instructions viewer, the high-score table and its reset, and the
# access-key expressions of the support library.
list(APPEND PILO_MODULE_SOURCES
  # host: start-up and shutdown, context and prompts, menu, game, instructions
  ${CMAKE_SOURCE_DIR}/module/host/pilini.cc
  ${CMAKE_SOURCE_DIR}/module/host/pilctx.cc
  ${CMAKE_SOURCE_DIR}/module/host/pilmnu.cc
  ${CMAKE_SOURCE_DIR}/module/host/pilgam.cc
  ${CMAKE_SOURCE_DIR}/module/host/pilins.cc
  # scores: the table, its list and text variable; the reset
  ${CMAKE_SOURCE_DIR}/module/scores/pilhsc.cc
  ${CMAKE_SOURCE_DIR}/module/scores/pilrst.cc
  # support: access-key expressions
  ${CMAKE_SOURCE_DIR}/module/support/pilkey.cc
)
