/*
 * Declares the container and I/O functions from one list of names, which the source file expands
 * again to define them. AVFormatFixupStubs binds the names to a library handle and starts FFmpeg's
 * network layer; AVFormatUnfixStubs stops that layer and clears the entries. Demuxing, muxing and
 * custom I/O through these names therefore belong between the two calls.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

// The second value is true for just the last three rows, ff_guess_image2_codec and the two wodex_
// functions, which FFmpeg's public headers do not offer. It goes to the macro given as X along
// with the name. avformat_network_init and avformat_network_deinit must stay in the list, because
// the fixup and unfix functions call them. Other rows depend on each other too: a context from
// avformat_open_input is closed with avformat_close_input, one from avformat_alloc_output_context2
// is freed with avformat_free_context, and avio_open goes with avio_closep.
#define WX_AVFORMAT_ENTRIES(X) \
  X(av_codec_get_id, false) \
  X(av_codec_get_tag2, false) \
  X(av_dump_format, false) \
  X(av_filename_number_test, false) \
  X(av_find_best_stream, false) \
  X(av_find_input_format, false) \
  X(av_find_program_from_stream, false) \
  X(av_format_inject_global_side_data, false) \
  X(av_guess_codec, false) \
  X(av_guess_format, false) \
  X(av_interleaved_write_frame, false) \
  X(av_new_program, false) \
  X(av_pkt_dump_log2, false) \
  X(av_program_add_stream_index, false) \
  X(av_read_frame, false) \
  X(av_read_pause, false) \
  X(av_read_play, false) \
  X(av_sdp_create, false) \
  X(av_seek_frame, false) \
  X(av_stream_get_end_pts, false) \
  X(av_stream_get_parser, false) \
  X(av_stream_get_side_data, false) \
  X(av_write_trailer, false) \
  X(avformat_alloc_context, false) \
  X(avformat_alloc_output_context2, false) \
  X(avformat_close_input, false) \
  X(avformat_find_stream_info, false) \
  X(avformat_free_context, false) \
  X(avformat_get_class, false) \
  X(avformat_match_stream_specifier, false) \
  X(avformat_network_deinit, false) \
  X(avformat_network_init, false) \
  X(avformat_new_stream, false) \
  X(avformat_open_input, false) \
  X(avformat_query_codec, false) \
  X(avformat_seek_file, false) \
  X(avformat_transfer_internal_stream_timing_info, false) \
  X(avformat_write_header, false) \
  X(avio_check, false) \
  X(avio_close, false) \
  X(avio_close_dyn_buf, false) \
  X(avio_closep, false) \
  X(avio_feof, false) \
  X(avio_find_protocol_name, false) \
  X(avio_flush, false) \
  X(avio_open, false) \
  X(avio_open2, false) \
  X(avio_open_dyn_buf, false) \
  X(avio_printf, false) \
  X(avio_read, false) \
  X(avio_seek, false) \
  X(avio_size, false) \
  X(avio_w8, false) \
  X(avio_write, false) \
  X(avpriv_set_pts_info, false) \
  X(av_demuxer_iterate, false) \
  X(av_muxer_iterate, false) \
  X(av_probe_input_format, false) \
  X(av_probe_input_buffer2, false) \
  X(av_guess_frame_rate, false) \
  X(av_guess_sample_aspect_ratio, false) \
  X(av_stream_new_side_data, false) \
  X(av_stream_add_side_data, false) \
  X(av_stream_get_codec_timebase, false) \
  X(avio_alloc_context, false) \
  X(avio_context_free, false) \
  X(avio_skip, false) \
  X(avio_read_to_bprint, false) \
  X(avio_put_str, false) \
  X(avio_enum_protocols, false) \
  X(avio_protocol_get_class, false) \
  X(avio_r8, false) \
  X(avio_rb32, false) \
  X(avio_wb32, false) \
  X(avio_wl32, false) \
  X(avio_accept, false) \
  X(avio_handshake, false) \
  X(avio_open_dir, false) \
  X(avio_read_partial, false) \
  X(avio_get_str, false) \
  X(avio_seek_time, false) \
  X(avio_pause, false) \
  X(avformat_flush, false) \
  X(av_index_search_timestamp, false) \
  X(avformat_index_get_entries_count, false) \
  X(avformat_index_get_entry, false) \
  X(avformat_index_get_entry_from_timestamp, false) \
  X(av_add_index_entry, false) \
  X(av_url_split, false) \
  X(av_get_frame_filename, false) \
  X(av_get_frame_filename2, false) \
  X(avformat_init_output, false) \
  X(av_write_frame, false) \
  X(av_write_uncoded_frame, false) \
  X(av_hex_dump, false) \
  X(av_hex_dump_log, false) \
  X(av_codec_get_tag, false) \
  X(av_match_ext, false) \
  X(av_find_default_stream_index, false) \
  X(avformat_version, false) \
  X(avformat_configuration, false) \
  X(av_disposition_from_string, false) \
  X(av_disposition_to_string, false) \
  X(av_stream_get_class, false) \
  X(avformat_get_riff_video_tags, false) \
  X(avformat_get_riff_audio_tags, false) \
  X(avformat_get_mov_video_tags, false) \
  X(avformat_get_mov_audio_tags, false) \
  X(av_get_output_timestamp, false) \
  X(av_pkt_dump2, false) \
  X(avformat_queue_attached_pictures, false) \
  X(ff_guess_image2_codec, true) \
  X(wodex_reset_memory_protocol_callback, true) \
  X(wodex_set_memory_protocol_callback, true)

namespace wodex {
// Declares a name per row; the source passes the same list to WX_DEFINE_ENTRIES, so declarations
// and definitions cannot drift apart.
WX_BEGIN_ENTRY_DECLS
WX_AVFORMAT_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void AVFormatFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
// Close inputs, outputs and network streams before this call, since it shuts the network layer
// down and clears the functions that would close them.
void AVFormatUnfixStubs();
} // namespace wodex
