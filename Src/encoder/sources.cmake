# Encoder component and media adapters.
set(WODEX_ENCODER_SOURCES
)
