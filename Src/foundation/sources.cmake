# Component foundation.
set(WODEX_FOUNDATION_SOURCES
)
