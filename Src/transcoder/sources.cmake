# Transcoding engine.
set(WODEX_TRANSCODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegOpt.cpp
)
