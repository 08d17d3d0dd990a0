# Sources that need neither Tcl nor Snack and that the fuzz target runs too: the index
# routines and the sound header reader. The core and the fuzz target both build this list.
set(ORVALE_FUZZED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/indices/aci.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/shannon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/log_lanes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/lev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/evenness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/aci_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indices/alpha.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/sound_header.cpp
)
