# The real-time subsystem's sources: the module lock, the timer thread and
# its pass, the key interceptor; with the log and audit of the support
# library and the play screen, which the thread start and the game need.
# module/cmake/module.cmake builds the module from these and the other lists.
list(APPEND PILO_MODULE_SOURCES
  # realtime: the module lock, the timer thread, the key interceptor
  ${CMAKE_SOURCE_DIR}/module/realtime/pillck.cc
  ${CMAKE_SOURCE_DIR}/module/realtime/pilthr.cc
  ${CMAKE_SOURCE_DIR}/module/realtime/pilchi.cc
  # support: the module log and the console audit
  ${CMAKE_SOURCE_DIR}/module/support/pillog.cc
  # screen: the play screen
  ${CMAKE_SOURCE_DIR}/module/screen/pilply.cc
)
