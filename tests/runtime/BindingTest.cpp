#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/SoundTouchStubs.h"

namespace wodex {
namespace {

TEST(Binding, AllLibrariesBindAndCall) {
  test::LoadMediaLibraries();
  ASSERT_NE(avutil_version, nullptr);
  EXPECT_EQ(AV_VERSION_MAJOR(avutil_version()), 57u);
  EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
  EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  EXPECT_EQ(wodex_set_memory_protocol_callback, nullptr);
  EXPECT_EQ(my_atoi("42"), 42);
  EXPECT_GT(SoundTouchVersion.load(), 0u);
}

}  // namespace
}  // namespace wodex
