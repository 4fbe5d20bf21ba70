# Bitmap player (in wodex_vcl only).
set(WODEX_BITMAPPLAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FXPlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FXSubtitles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FXAudioDisplay.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_BITMAPPLAYER_PUBLIC_HEADERS FXPlay.h)
