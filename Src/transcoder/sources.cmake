# Transcoding engine.
set(WODEX_TRANSCODER_SOURCES
)
