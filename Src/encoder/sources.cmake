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
