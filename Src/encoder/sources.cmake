# Encoder component and media adapters.
set(WODEX_ENCODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFEncodeRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFEncodeTask.cpp
)
