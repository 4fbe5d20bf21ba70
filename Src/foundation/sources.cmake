# Component foundation.
set(WODEX_FOUNDATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFBaseComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventProperty.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFAbout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFLoad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatConverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Previewer.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_FOUNDATION_PUBLIC_HEADERS
  EventProperty.h FFBaseComponent.h FFLoad.h FFLog.h FFOptions.h FFUtils.h FormatRegistry.h
  LiveRegistry.h MemoryIO.h)
