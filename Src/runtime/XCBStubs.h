#pragma once
// X11 client entry points bound from libxcb and its shm, xfixes and shape
// extension libraries at run time; see runtime/StubsCommon.h. The libraries
// are loaded on demand by XCBLoad and stay loaded until the process ends.
#include <cstdlib>
#include <memory>

#include "runtime/StubsCommon.h"
#include "runtime/XCBHeaders.h"

#define WX_XCB_ENTRIES(X) \
  X(xcb_connect, false) \
  X(xcb_disconnect, false) \
  X(xcb_connection_has_error, false) \
  X(xcb_get_setup, false) \
  X(xcb_setup_roots_iterator, false) \
  X(xcb_screen_next, false) \
  X(xcb_setup_pixmap_formats_iterator, false) \
  X(xcb_format_next, false) \
  X(xcb_screen_allowed_depths_iterator, false) \
  X(xcb_depth_next, false) \
  X(xcb_depth_visuals_iterator, false) \
  X(xcb_visualtype_next, false) \
  X(xcb_flush, false) \
  X(xcb_generate_id, false) \
  X(xcb_get_extension_data, false) \
  X(xcb_request_check, false) \
  X(xcb_poll_for_event, false) \
  X(xcb_get_geometry, false) \
  X(xcb_get_geometry_reply, false) \
  X(xcb_translate_coordinates, false) \
  X(xcb_translate_coordinates_reply, false) \
  X(xcb_query_tree, false) \
  X(xcb_query_tree_reply, false) \
  X(xcb_query_tree_children, false) \
  X(xcb_query_tree_children_length, false) \
  X(xcb_get_window_attributes, false) \
  X(xcb_get_window_attributes_reply, false) \
  X(xcb_get_image, false) \
  X(xcb_get_image_reply, false) \
  X(xcb_get_image_data, false) \
  X(xcb_get_image_data_length, false) \
  X(xcb_query_colors, false) \
  X(xcb_query_colors_reply, false) \
  X(xcb_query_colors_colors, false) \
  X(xcb_query_colors_colors_length, false) \
  X(xcb_alloc_color, false) \
  X(xcb_alloc_color_reply, false) \
  X(xcb_create_window_checked, false) \
  X(xcb_destroy_window, false) \
  X(xcb_map_window, false) \
  X(xcb_configure_window, false) \
  X(xcb_change_window_attributes, false) \
  X(xcb_clear_area, false)

#define WX_XCB_SHM_ENTRIES(X) \
  X(xcb_shm_query_version, false) \
  X(xcb_shm_query_version_reply, false) \
  X(xcb_shm_attach_checked, false) \
  X(xcb_shm_detach, false) \
  X(xcb_shm_get_image, false) \
  X(xcb_shm_get_image_reply, false)

#define WX_XCB_XFIXES_ENTRIES(X) \
  X(xcb_xfixes_query_version, false) \
  X(xcb_xfixes_query_version_reply, false) \
  X(xcb_xfixes_get_cursor_image, false) \
  X(xcb_xfixes_get_cursor_image_reply, false) \
  X(xcb_xfixes_get_cursor_image_cursor_image, false)

#define WX_XCB_SHAPE_ENTRIES(X) \
  X(xcb_shape_rectangles, false)

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_XCB_ENTRIES(WX_DECLARE_ENTRY)
WX_XCB_SHM_ENTRIES(WX_DECLARE_ENTRY)
WX_XCB_XFIXES_ENTRIES(WX_DECLARE_ENTRY)
WX_XCB_SHAPE_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

// The extensions' ids (exported variables xcb_shm_id, xcb_xfixes_id,
// xcb_shape_id), bound by address.
extern xcb_extension_t* xcb_shm_ext;
extern xcb_extension_t* xcb_xfixes_ext;
extern xcb_extension_t* xcb_shape_ext;

// A reply (or error) of libxcb, which the caller frees with free().
template <typename T>
using TXCBReply = std::unique_ptr<T, void (*)(void*)>;
template <typename T>
TXCBReply<T> XCBReply(T* AReply) {
  return TXCBReply<T>(AReply, free);
}

// Loads and binds libxcb.so.1, libxcb-shm.so.0, libxcb-xfixes.so.0 and
// libxcb-shape.so.0 (from APath when it holds them, otherwise by the system's
// search), once per process. False with the reason in AError; a later call
// tries again.
bool XCBLoad(const TPathFileName& APath, std::string& AError);
}  // namespace wodex
