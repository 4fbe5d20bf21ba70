# The folder map. Each folder of Src is an object library that sees its own
# headers and those of the folders it uses (USES below, and theirs in turn),
# and no others: an include that goes up the map, or across to a folder
# beside it, does not compile.
#
#   bitmapplayer -> player -> decoder -> foundation -> runtime -> platform
#   encoder -> decoder, transcoder;  transcoder -> foundation
#   registry -> encoder, player (wodex_full's); also -> bitmapplayer (wodex_vcl's)
#
# The deliverables (packages/) are linked from these objects. Demos, measuring
# programs and tests stand above the map: they see the whole of Src through
# the deliverable they link.

# wodex_add_folder(<folder> [TARGET <name>] [USES <folder target>...]
#                  [DEFINES <definition>...] SOURCES ...)
# The object library wodex_obj_<folder> (or <name>). It reaches headers as
# "<folder>/<file>.h" through a folder of the build tree that links only to
# Src/<folder>; the targets in USES lend it theirs.
function(wodex_add_folder FOLDER)
  cmake_parse_arguments(ARG "" "TARGET" "USES;DEFINES;SOURCES" ${ARGN})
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
endfunction()

wodex_add_folder(platform USES Threads::Threads ${CMAKE_DL_LIBS} SOURCES ${WODEX_PLATFORM_SOURCES})
wodex_add_folder(runtime USES wodex_obj_platform SOURCES ${WODEX_RUNTIME_SOURCES})
wodex_add_folder(foundation USES wodex_obj_runtime SOURCES ${WODEX_FOUNDATION_SOURCES})
wodex_add_folder(decoder USES wodex_obj_foundation SOURCES ${WODEX_DECODER_SOURCES})
wodex_add_folder(transcoder USES wodex_obj_foundation SOURCES ${WODEX_TRANSCODER_SOURCES})
wodex_add_folder(encoder USES wodex_obj_decoder wodex_obj_transcoder SOURCES ${WODEX_ENCODER_SOURCES})
wodex_add_folder(player USES wodex_obj_decoder SOURCES ${WODEX_PLAYER_SOURCES})
wodex_add_folder(bitmapplayer USES wodex_obj_player SOURCES ${WODEX_BITMAPPLAYER_SOURCES})
# The registry is compiled twice: wodex_full's lists what wodex_full holds and
# cannot see the bitmap player; wodex_vcl's adds it.
wodex_add_folder(registry USES wodex_obj_encoder wodex_obj_player SOURCES ${WODEX_REGISTRY_SOURCES})
wodex_add_folder(registry TARGET wodex_obj_registry_vcl USES wodex_obj_encoder wodex_obj_bitmapplayer
  DEFINES WODEX_REGISTER_BITMAP_PLAYER SOURCES ${WODEX_REGISTRY_SOURCES})
