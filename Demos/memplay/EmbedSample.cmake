# wodex_embed_sample(<output .cpp>): the sample movie as a byte array behind
# wodex::demo::SampleMovie(), rewritten only when the movie changes.
set(WODEX_SAMPLE_MOVIE ${CMAKE_CURRENT_LIST_DIR}/SampleMovie.flv)
function(wodex_embed_sample OUTPUT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WODEX_SAMPLE_MOVIE})
  file(READ ${WODEX_SAMPLE_MOVIE} HEX HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
    BYTES "${BYTES}")
  file(WRITE ${OUTPUT}.tmp "// Made by the build from SampleMovie.flv.\n#include \"SampleMovie.h\"\n\n"
    "namespace {\nconst uint8_t CSampleMovie[] = {\n${BYTES}};\n}  // namespace\n\n"
    "std::span<const uint8_t> wodex::demo::SampleMovie() { return CSampleMovie; }\n")
  configure_file(${OUTPUT}.tmp ${OUTPUT} COPYONLY)
endfunction()
