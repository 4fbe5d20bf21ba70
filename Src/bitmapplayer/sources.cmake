# Bitmap player (in wodex_vcl only).
set(WODEX_BITMAPPLAYER_SOURCES
)
