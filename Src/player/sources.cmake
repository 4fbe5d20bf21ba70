# Player.
set(WODEX_PLAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFPlayQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFPlayState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFPlayEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlaySync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFBasePlayOpen.cpp
)
# The window player, and the audio visualisation that both renderers draw.
list(APPEND WODEX_PLAYER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFAudioVisual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZIZura.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZIZuraDisplay.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_PLAYER_PUBLIC_HEADERS FFBasePlay.h FFPlayEvents.h FFPlayTypes.h ZIZura.h)
