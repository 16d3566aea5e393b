# The loadable module and the folder a host loads it from:
#
#   ${CMAKE_BINARY_DIR}/modules/trenko/trenko.so
#   ${CMAKE_BINARY_DIR}/modules/trenko/files/TRENKO.MCV, .MDF, .INS
#   ${CMAKE_BINARY_DIR}/modules/trenko/files/GCVIRDAT/TRENKO.VIR
#
# trenko.so exports _init__trenko (C linkage) and keeps every other symbol
# hidden.  The host's calls stay undefined in it and resolve against the
# host program when the host loads it.  TRENKO.VIR, the virgin copy of the
# high-score file, is an empty data file of 504-byte records made here by
# pilo-mkdatafile, never kept in the repository.
set(PILO_TRENKO_DIR ${CMAKE_BINARY_DIR}/modules/trenko)
set(PILO_TRENKO_FILES_DIR ${PILO_TRENKO_DIR}/files)
set(PILO_TRENKO_RECLEN 504)

add_library(trenko SHARED ${PILO_MODULE_SOURCES})
target_link_libraries(trenko PRIVATE Threads::Threads)
set_target_properties(trenko PROPERTIES
  PREFIX ""
  OUTPUT_NAME trenko
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${PILO_TRENKO_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

set(PILO_TRENKO_TEXTS TRENKO.MCV TRENKO.MDF TRENKO.INS)
set(PILO_TRENKO_OUTPUTS)
foreach(f ${PILO_TRENKO_TEXTS})
  add_custom_command(
    OUTPUT ${PILO_TRENKO_FILES_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PILO_TRENKO_FILES_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/module/files/${f} ${PILO_TRENKO_FILES_DIR}/${f}
    DEPENDS ${CMAKE_SOURCE_DIR}/module/files/${f}
    COMMENT "Copying ${f} to the module's files"
    VERBATIM)
  list(APPEND PILO_TRENKO_OUTPUTS ${PILO_TRENKO_FILES_DIR}/${f})
endforeach()

add_custom_command(
  OUTPUT ${PILO_TRENKO_FILES_DIR}/GCVIRDAT/TRENKO.VIR
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PILO_TRENKO_FILES_DIR}/GCVIRDAT
  COMMAND $<TARGET_FILE:pilo-mkdatafile> ${PILO_TRENKO_FILES_DIR}/GCVIRDAT/TRENKO.VIR
          ${PILO_TRENKO_RECLEN} --force
  DEPENDS pilo-mkdatafile
  COMMENT "Making the virgin high-score file GCVIRDAT/TRENKO.VIR"
  VERBATIM)
list(APPEND PILO_TRENKO_OUTPUTS ${PILO_TRENKO_FILES_DIR}/GCVIRDAT/TRENKO.VIR)

add_custom_target(trenko_files ALL DEPENDS ${PILO_TRENKO_OUTPUTS})
add_dependencies(trenko trenko_files)
