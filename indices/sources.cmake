# The index routines, for every target that builds them: the core and the fuzz target.
set(ORVALE_INDEX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/aci.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shannon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evenness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aci_rows.cpp
)
