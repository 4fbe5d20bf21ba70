# Decoder component.
set(WODEX_DECODER_SOURCES
)
