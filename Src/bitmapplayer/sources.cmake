# Component registration (in wodex_vcl, which adds the bitmap player, and in
# wodex_full).
set(WODEX_REGISTRATION_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WodexReg.cpp)

# Bitmap player (in wodex_vcl only).
set(WODEX_BITMAPPLAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FXPlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FXSubtitles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FXAudioDisplay.cpp
)
