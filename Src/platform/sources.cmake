# Stand-ins for the class library and Windows.
set(WODEX_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Component.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Thread.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_PLATFORM_PUBLIC_HEADERS
  Component.h Exception.h Graphics.h MainThread.h Set.h Stream.h Sync.h Thread.h)
