# Transcoding engine.
set(WODEX_TRANSCODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOpt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOptTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOptParse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOutputStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegQsv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegFilterCmd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegJoin.cpp
)
