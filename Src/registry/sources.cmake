# Component registration (in wodex_vcl, which adds the bitmap player, and in
# wodex_full).
set(WODEX_REGISTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WodexReg.cpp)

# The headers a host reaches: installed, and all that the deliverables show.
set(WODEX_REGISTRY_PUBLIC_HEADERS WodexReg.h)
