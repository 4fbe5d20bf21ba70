/*
 * Lists the filter graph functions once and declares them from that list, along with the pair that
 * binds and releases them. A graph is built, fed and drained through these entries, so
 * AVFilterFixupStubs comes before the first avfilter_graph_alloc and AVFilterUnfixStubs after the
 * last avfilter_graph_free.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

// The rows cover both ends of a graph: the av_buffersrc names feed frames in, and the
// av_buffersink names take them out or report the format settled by avfilter_graph_config. The
// flag is false in each row.
#define WX_AVFILTER_ENTRIES(X) \
  X(av_buffersink_get_frame_flags, false) \
  X(av_buffersink_set_frame_size, false) \
  X(av_buffersrc_add_frame, false) \
  X(av_buffersrc_add_frame_flags, false) \
  X(av_buffersrc_get_nb_failed_requests, false) \
  X(av_buffersrc_parameters_alloc, false) \
  X(av_buffersrc_parameters_set, false) \
  X(avfilter_get_by_name, false) \
  X(avfilter_graph_alloc, false) \
  X(avfilter_graph_alloc_filter, false) \
  X(avfilter_graph_config, false) \
  X(avfilter_graph_create_filter, false) \
  X(avfilter_graph_free, false) \
  X(avfilter_graph_parse2, false) \
  X(avfilter_graph_parse_ptr, false) \
  X(avfilter_graph_queue_command, false) \
  X(avfilter_graph_request_oldest, false) \
  X(avfilter_graph_send_command, false) \
  X(avfilter_graph_set_auto_convert, false) \
  X(avfilter_init_str, false) \
  X(avfilter_inout_alloc, false) \
  X(avfilter_inout_free, false) \
  X(avfilter_link, false) \
  X(avfilter_pad_get_name, false) \
  X(avfilter_pad_get_type, false) \
  X(av_filter_iterate, false) \
  X(av_buffersink_get_type, false) \
  X(av_buffersink_get_time_base, false) \
  X(av_buffersink_get_format, false) \
  X(av_buffersink_get_frame_rate, false) \
  X(av_buffersink_get_w, false) \
  X(av_buffersink_get_h, false) \
  X(av_buffersink_get_sample_aspect_ratio, false) \
  X(av_buffersink_get_channels, false) \
  X(av_buffersink_get_ch_layout, false) \
  X(av_buffersink_get_sample_rate, false) \
  X(av_buffersink_get_hw_frames_ctx, false) \
  X(av_buffersink_get_frame, false) \
  X(av_buffersink_get_samples, false) \
  X(av_buffersrc_close, false) \
  X(av_buffersrc_write_frame, false) \
  X(avfilter_graph_dump, false) \
  X(avfilter_filter_pad_count, false) \
  X(avfilter_graph_get_filter, false) \
  X(avfilter_process_command, false) \
  X(avfilter_get_class, false) \
  X(avfilter_version, false) \
  X(avfilter_free, false) \
  X(avfilter_init_dict, false) \
  X(avfilter_graph_parse, false) \
  X(avfilter_insert_filter, false) \
  X(avfilter_configuration, false)

namespace wodex {
// Has to stay below the list, which must be defined before it is expanded here.
WX_BEGIN_ENTRY_DECLS
WX_AVFILTER_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void AVFilterFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
// A graph still alive at this point could no longer be freed through the avfilter_graph_free
// entry.
void AVFilterUnfixStubs();
} // namespace wodex
