# The folder map. Each folder of Src is an object library that sees its own
# headers and those of the folders it uses (USES below, and theirs in turn),
# and no others: an include that goes up the map, or across to a folder
# beside it, does not compile.
#
#   bitmapplayer -> player -> decoder -> foundation -> runtime -> platform
#   encoder -> decoder, transcoder;  transcoder -> foundation
#   registry -> encoder, player (wodex_full's); also -> bitmapplayer (wodex_vcl's)
#
# The deliverables (packages/) are linked from these objects.
#
# Public and internal headers. The public headers of each folder (PUBLIC
# below, listed in its sources.cmake) are those a host reaches: the headers of
# the components, the adapters, the logger and the loader, the main-thread
# hand-over, the bitmap, the registry, what the demos include, and all that
# these include. They are linked into one folder of the build tree,
# WODEX_PUBLIC_VIEW, which is the whole include path that the deliverables
# give their users, demos included, and they alone are installed. The tests
# and the measuring programs see the whole of Src through wodex_internal.

set(WODEX_PUBLIC_VIEW ${PROJECT_BINARY_DIR}/public)
# Made anew at each configuration, so that a header taken off a list is gone.
file(REMOVE_RECURSE ${WODEX_PUBLIC_VIEW})

# wodex_add_folder(<folder> [TARGET <name>] [USES <folder target>...]
#                  [DEFINES <definition>...] [PUBLIC <header>...] SOURCES ...)
# The object library wodex_obj_<folder> (or <name>). It reaches headers as
# "<folder>/<file>.h" through a folder of the build tree that links only to
# Src/<folder>; the targets in USES lend it theirs. The PUBLIC headers join
# the public view and the global property WODEX_PUBLIC_HEADERS.
function(wodex_add_folder FOLDER)
  cmake_parse_arguments(ARG "" "TARGET" "USES;DEFINES;PUBLIC;SOURCES" ${ARGN})
  if(NOT ARG_TARGET)
    set(ARG_TARGET wodex_obj_${FOLDER})
  endif()
  set(VIEW ${PROJECT_BINARY_DIR}/folders/${FOLDER})
  file(MAKE_DIRECTORY ${VIEW})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/Src/${FOLDER} ${VIEW}/${FOLDER} SYMBOLIC)
  add_library(${ARG_TARGET} OBJECT ${ARG_SOURCES})
  target_include_directories(${ARG_TARGET} PUBLIC ${VIEW})
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_USES})
  target_compile_definitions(${ARG_TARGET} PRIVATE ${ARG_DEFINES})
  foreach(HEADER ${ARG_PUBLIC})
    set(SOURCE ${PROJECT_SOURCE_DIR}/Src/${FOLDER}/${HEADER})
    if(NOT EXISTS ${SOURCE})
      message(FATAL_ERROR "No public header ${FOLDER}/${HEADER}")
    endif()
    file(MAKE_DIRECTORY ${WODEX_PUBLIC_VIEW}/${FOLDER})
    file(CREATE_LINK ${SOURCE} ${WODEX_PUBLIC_VIEW}/${FOLDER}/${HEADER} SYMBOLIC)
    set_property(GLOBAL APPEND PROPERTY WODEX_PUBLIC_HEADERS ${FOLDER}/${HEADER})
  endforeach()
endfunction()

wodex_add_folder(platform USES Threads::Threads ${CMAKE_DL_LIBS} PUBLIC ${WODEX_PLATFORM_PUBLIC_HEADERS}
  SOURCES ${WODEX_PLATFORM_SOURCES})
wodex_add_folder(runtime USES wodex_obj_platform PUBLIC ${WODEX_RUNTIME_PUBLIC_HEADERS}
  SOURCES ${WODEX_RUNTIME_SOURCES})
wodex_add_folder(foundation USES wodex_obj_runtime PUBLIC ${WODEX_FOUNDATION_PUBLIC_HEADERS}
  SOURCES ${WODEX_FOUNDATION_SOURCES})
wodex_add_folder(decoder USES wodex_obj_foundation PUBLIC ${WODEX_DECODER_PUBLIC_HEADERS}
  SOURCES ${WODEX_DECODER_SOURCES})
wodex_add_folder(transcoder USES wodex_obj_foundation SOURCES ${WODEX_TRANSCODER_SOURCES})
wodex_add_folder(encoder USES wodex_obj_decoder wodex_obj_transcoder PUBLIC ${WODEX_ENCODER_PUBLIC_HEADERS}
  SOURCES ${WODEX_ENCODER_SOURCES})
wodex_add_folder(player USES wodex_obj_decoder PUBLIC ${WODEX_PLAYER_PUBLIC_HEADERS}
  SOURCES ${WODEX_PLAYER_SOURCES})
wodex_add_folder(bitmapplayer USES wodex_obj_player PUBLIC ${WODEX_BITMAPPLAYER_PUBLIC_HEADERS}
  SOURCES ${WODEX_BITMAPPLAYER_SOURCES})
# The registry is compiled twice: wodex_full's lists what wodex_full holds and
# cannot see the bitmap player; wodex_vcl's adds it.
wodex_add_folder(registry USES wodex_obj_encoder wodex_obj_player PUBLIC ${WODEX_REGISTRY_PUBLIC_HEADERS}
  SOURCES ${WODEX_REGISTRY_SOURCES})
wodex_add_folder(registry TARGET wodex_obj_registry_vcl USES wodex_obj_encoder wodex_obj_bitmapplayer
  DEFINES WODEX_REGISTER_BITMAP_PLAYER SOURCES ${WODEX_REGISTRY_SOURCES})

# The whole of Src, public and internal headers, for the tests and the
# measuring programs; no deliverable links it.
add_library(wodex_internal INTERFACE)
target_include_directories(wodex_internal INTERFACE ${PROJECT_SOURCE_DIR}/Src)
