/*
 * One list of function names feeds both the declarations here and the definitions in the matching
 * source, so adding a row is enough to get both. AVCodecFixupStubs has to run with the loaded
 * library's handle before code calls an entry, and AVCodecUnfixStubs ends their use.
 */
#pragma once
// Entry points bound from the library at run time; see runtime/StubsCommon.h.
#include "runtime/FFHeaders.h"
#include "runtime/StubsCommon.h"

// Each row passes a function name and a flag to the macro given as X, and the flag is false
// throughout. The name must be spelled as FFmpeg exports it. Every row but the last ends in a
// backslash, so a new last row needs one added above it, and a double-slash comment inside the
// list would swallow the rows after it. Functions that work as pairs need both rows, such as
// avcodec_send_packet with avcodec_receive_frame, or av_bsf_alloc with av_bsf_free.
#define WX_AVCODEC_ENTRIES(X) \
  X(av_bsf_alloc, false) \
  X(av_bsf_free, false) \
  X(av_bsf_get_by_name, false) \
  X(av_bsf_init, false) \
  X(av_bsf_receive_packet, false) \
  X(av_bsf_send_packet, false) \
  X(av_get_audio_frame_duration, false) \
  X(av_get_audio_frame_duration2, false) \
  X(av_get_bits_per_sample, false) \
  X(av_get_exact_bits_per_sample, false) \
  X(av_packet_get_side_data, false) \
  X(av_packet_move_ref, false) \
  X(av_packet_new_side_data, false) \
  X(av_packet_rescale_ts, false) \
  X(av_packet_unref, false) \
  X(av_parser_close, false) \
  X(av_parser_init, false) \
  X(av_qsv_alloc_context, false) \
  X(avcodec_alloc_context3, false) \
  X(avcodec_close, false) \
  X(avcodec_decode_subtitle2, false) \
  X(avcodec_default_get_buffer2, false) \
  X(avcodec_descriptor_get, false) \
  X(avcodec_descriptor_get_by_name, false) \
  X(avcodec_encode_subtitle, false) \
  X(avcodec_find_decoder, false) \
  X(avcodec_find_decoder_by_name, false) \
  X(avcodec_find_encoder, false) \
  X(avcodec_find_encoder_by_name, false) \
  X(avcodec_flush_buffers, false) \
  X(avcodec_free_context, false) \
  X(avcodec_get_class, false) \
  X(avcodec_get_frame_class, false) \
  X(avcodec_get_name, false) \
  X(avcodec_open2, false) \
  X(avcodec_parameters_alloc, false) \
  X(avcodec_parameters_copy, false) \
  X(avcodec_parameters_free, false) \
  X(avcodec_parameters_from_context, false) \
  X(avcodec_parameters_to_context, false) \
  X(avcodec_receive_frame, false) \
  X(avcodec_receive_packet, false) \
  X(avcodec_send_frame, false) \
  X(avcodec_send_packet, false) \
  X(avcodec_string, false) \
  X(avsubtitle_free, false) \
  X(av_init_packet, false) \
  X(av_new_packet, false) \
  X(av_rdft_init, false) \
  X(av_rdft_calc, false) \
  X(av_rdft_end, false) \
  X(av_packet_alloc, false) \
  X(av_packet_free, false) \
  X(av_packet_ref, false) \
  X(av_packet_clone, false) \
  X(av_packet_copy_props, false) \
  X(av_packet_make_writable, false) \
  X(av_packet_add_side_data, false) \
  X(av_packet_side_data_name, false) \
  X(av_grow_packet, false) \
  X(av_shrink_packet, false) \
  X(av_packet_make_refcounted, false) \
  X(av_packet_from_data, false) \
  X(av_packet_shrink_side_data, false) \
  X(av_packet_free_side_data, false) \
  X(av_bsf_get_class, false) \
  X(av_bsf_list_parse_str, false) \
  X(av_bsf_flush, false) \
  X(av_bsf_iterate, false) \
  X(av_bsf_get_null_filter, false) \
  X(av_codec_iterate, false) \
  X(av_codec_is_encoder, false) \
  X(av_codec_is_decoder, false) \
  X(avcodec_get_hw_config, false) \
  X(avcodec_descriptor_next, false) \
  X(avcodec_get_type, false) \
  X(avcodec_profile_name, false) \
  X(av_get_profile_name, false) \
  X(av_parser_parse2, false) \
  X(av_parser_iterate, false) \
  X(av_fast_padded_malloc, false) \
  X(av_fast_padded_mallocz, false) \
  X(avcodec_find_best_pix_fmt_of_list, false) \
  X(avcodec_fill_audio_frame, false) \
  X(av_get_pcm_codec, false) \
  X(avcodec_version, false) \
  X(avcodec_configuration, false) \
  X(avcodec_default_get_format, false) \
  X(avcodec_get_subtitle_rect_class, false) \
  X(avcodec_align_dimensions2, false) \
  X(av_cpb_properties_alloc, false) \
  X(av_xiphlacing, false)

namespace wodex {
// Declares what the list names and nothing else, so a function without a row does not go through
// the binding.
WX_BEGIN_ENTRY_DECLS
WX_AVCODEC_ENTRIES(WX_DECLARE_ENTRY)
WX_END_ENTRY_DECLS

void AVCodecFixupStubs(const TPathFileName& ALibName, TLibHandle AHandle);
// Free codec contexts, packets and bitstream filters first: avcodec_free_context, av_packet_free
// and av_bsf_free are themselves entries of this list.
void AVCodecUnfixStubs();
} // namespace wodex
