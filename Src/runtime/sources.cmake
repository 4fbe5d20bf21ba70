# Runtime bindings.
set(WODEX_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MyUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StubsCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AVUtilStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AVCodecStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AVFormatStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AVFilterStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AVDeviceStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwResampleStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwScaleStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyUtilStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDL2Stubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundTouchStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MFXStubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDLLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameEffects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFDXUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CircularBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFOwned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDLOwned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XCBStubs.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
# The three binding modules are among them for the hosts that call FFmpeg
# themselves, as the format-list demo does.
set(WODEX_RUNTIME_PUBLIC_HEADERS
  FFForward.h FFHeaders.h FFOwned.h SDLOwned.h MyUtils.h FrameEffects.h StubsCommon.h AVCodecStubs.h
  AVFormatStubs.h AVFilterStubs.h)
