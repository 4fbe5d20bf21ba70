# Encoder component and media adapters.
set(WODEX_ENCODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FFEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFEncodeRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFEncodeTask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdapterSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PacketInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaveOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GDICapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GDICaptureRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GDICaptureScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GDICaptureWave.cpp
)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_ENCODER_PUBLIC_HEADERS
  FFEncode.h AdapterBase.h FrameInput.h FrameOutput.h PacketInput.h WaveInput.h WaveOutput.h MemoryProtocol.h
  MemoryAccess.h GDICapture.h)
