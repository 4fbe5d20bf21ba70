# Decoder component.
set(WODEX_DECODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecodeInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecodeVideo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecodeSeek.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecodeAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDecodeThread.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_DECODER_PUBLIC_HEADERS FFDecode.h)
