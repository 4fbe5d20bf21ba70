/*
 * Checks the loader that opens the media libraries at run time and binds their functions to
 * pointers. A load takes a set of libraries, looks for each file in the configured folder or by
 * the system's search, and binds the functions; an unload sets the pointers back to null. The
 * tests follow that path through success, fallback, failure with rollback, and reloading. They all
 * use the one global FFLoader, and several leave libraries, names or a folder set in it while
 * others expect a library such as avDevice to be unloaded, so they count on starting from a fresh
 * loader.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TestSupport.h"
#include "foundation/FFLoad.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVDeviceStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/SDL2Stubs.h"

namespace wodex {
namespace {

// The file that holds the code at AAddress.
std::string ObjectFileOf(const void* AAddress) {
  // dladdr gives the name under which the object was loaded, so a link in a test folder is
  // reported by its own path and not by its target. An address in no known object gives an empty
  // string.
  Dl_info LInfo{};
  return dladdr(AAddress, &LInfo) && LInfo.dli_fname ? LInfo.dli_fname : "";
}

TEST(FFLoader, DefaultNamesAndSets) {
  const struct {
    TLibrary Lib;
    const char* File;
    const char* Base;
  } kCases[] = {
      {avCodec, "libavcodec.so.59", "avcodec"},     {avDevice, "libavdevice.so.59", "avdevice"},
      {avFilter, "libavfilter.so.8", "avfilter"},   {avFormat, "libavformat.so.59", "avformat"},
      {avUtil, "libavutil.so.57", "avutil"},        {swResample, "libswresample.so.4", "swresample"},
      {swScale, "libswscale.so.6", "swscale"},      {myUtil, "libc.so.6", "c"},
      {libSDL2, "libSDL2-2.0.so.0", "SDL2"},        {libSoundTouch, "libSoundTouchDll.so.1", "SoundTouch"},
      {libMFX, "libmfx.so.1", "libmfx"},
  };
  for (const auto& C : kCases) {
    EXPECT_EQ(FFLoader.LibraryNames(C.Lib), C.File);
    EXPECT_STREQ(TFFLoader::LibraryBaseName(C.Lib), C.Base);
  }
  FFLoader.SetLibraryNames(avCodec, "/opt/x/libavcodec.so.59");
  EXPECT_EQ(FFLoader.LibraryNames(avCodec), "/opt/x/libavcodec.so.59");
  // An empty name brings the default back; it does not leave the library without a name.
  FFLoader.SetLibraryNames(avCodec, "");
  EXPECT_EQ(FFLoader.LibraryNames(avCodec), "libavcodec.so.59");

  EXPECT_FALSE(CDecoderLibraries.Contains(avDevice));
  EXPECT_TRUE(CEncoderLibraries.Contains(avDevice));
  EXPECT_TRUE(CPlayerLibraries.Contains(libSDL2));
  EXPECT_FALSE(CPlayerLibraries.Contains(libSoundTouch));
  // Eleven libraries take one bit each, and eleven set bits make 0x7FF.
  EXPECT_EQ(CAllLibraries.Bits(), 0x7FFu);
  EXPECT_TRUE(FFLoader.InstallLogger());
}

TEST(FFLoader, LoadsBySystemSearchAndBinds) {
  ASSERT_TRUE(FFLoader.Load(CPlayerLibraries)) << FFLoader.LastErrMsg();
  EXPECT_TRUE(FFLoader.Loaded(CPlayerLibraries));
  EXPECT_TRUE(FFLoader.Loaded(avDevice));
  EXPECT_FALSE(FFLoader.Loaded(libSoundTouch));
  EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
  EXPECT_NE(avcodec_find_encoder_by_name("mpeg4"), nullptr);
  // my_atoi is bound from the C run-time, the library that myUtil stands for in the table of
  // names.
  EXPECT_EQ(my_atoi("17"), 17);
  EXPECT_NO_THROW(FFLoader.CheckLibAV(CPlayerLibraries));
  // CheckLibAV reports a missing library by throwing, where Loaded returns false.
  EXPECT_THROW(FFLoader.CheckLibAV({libSoundTouch}), Exception);
}

TEST(FFLoader, FolderWithoutTheFilesFallsBackToTheSystem) {
  FFLoader.SetLibraryPath(test::TempDir("empty"));
  ASSERT_TRUE(FFLoader.Load(CDecoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_TRUE(FFLoader.Loaded(CDecoderLibraries));
  EXPECT_FALSE(FFLoader.Loaded(avDevice));
}

TEST(FFLoader, LoadsFromTheLibraryFolder) {
  // A folder holding (a link to) libavutil: it is loaded from there, by full path.
  const std::string LDir = test::TempDir("libav");
  const std::string LSystem = "/usr/lib/x86_64-linux-gnu/libavutil.so.57";
  // The link below would dangle without this file, and the test would then fail for the wrong
  // reason.
  ASSERT_TRUE(std::filesystem::exists(LSystem));
  std::filesystem::create_symlink(LSystem, LDir + "/libavutil.so.57");
  FFLoader.SetLibraryPath(LDir);
  EXPECT_EQ(FFLoader.LibraryPath(), LDir);
  ASSERT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg();
  EXPECT_EQ(ObjectFileOf(reinterpret_cast<const void*>(avutil_version)), LDir + "/libavutil.so.57");
  // The C run-time never comes from the folder.
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libc.so.6", LDir + "/libc.so.6");
  ASSERT_TRUE(FFLoader.Load(myUtil)) << FFLoader.LastErrMsg();
  EXPECT_NE(ObjectFileOf(reinterpret_cast<const void*>(my_atoi)), LDir + "/libc.so.6");
}

TEST(FFLoader, BadFileFailsAndKeepsOtherSetsLoaded) {
  ASSERT_TRUE(FFLoader.Load(CDecoderLibraries)) << FFLoader.LastErrMsg();
  // Just the SDL2 name is spoilt, so the player set fails on that library while the decoder
  // libraries are already in place.
  FFLoader.SetLibraryNames(libSDL2, "libwodex-missing.so.9");
  EXPECT_FALSE(FFLoader.Load(CPlayerLibraries));
  const std::string LMsg = FFLoader.LastErrMsg();
  // The text after "#" is left out of the comparison, and rfind with position 0 tests for a
  // prefix.
  EXPECT_EQ(LMsg.rfind("Load library libwodex-missing.so.9 error(#", 0), 0u) << LMsg;
  EXPECT_NE(LMsg.find("cannot open shared object file"), std::string::npos) << LMsg;
  // What the decoder set loaded stays; avdevice, loaded by the failed call, went again.
  EXPECT_TRUE(FFLoader.Loaded(CDecoderLibraries));
  EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  EXPECT_FALSE(FFLoader.Loaded(avDevice));
  // The function pointer is null again, so the rollback has undone the binding as well as the
  // load.
  EXPECT_EQ(avdevice_register_all, nullptr);
  EXPECT_FALSE(FFLoader.Loaded(libSDL2));
  EXPECT_THROW(
      {
        try {
          FFLoader.CheckLibAV(CPlayerLibraries);
        } catch (const Exception& E) {
          // Both avdevice and SDL2 are missing at this point, and the message names one of them.
          // The exception is thrown on so that EXPECT_THROW sees it.
          EXPECT_EQ(E.Message(), "Library avdevice not loaded.");
          throw;
        }
      },
      Exception);
}

TEST(FFLoader, BadFileInTheFolderIsShownWithItsPath) {
  const std::string LDir = test::TempDir("bad");
  { std::FILE* F = std::fopen((LDir + "/libSDL2-2.0.so.0").c_str(), "w"); std::fputs("not a library", F); std::fclose(F); }
  FFLoader.SetLibraryPath(LDir);
  // A file that exists in the folder but cannot be loaded ends the attempt. The system search is
  // the fallback for a missing file, not for a broken one.
  EXPECT_FALSE(FFLoader.Load(libSDL2));
  const std::string LMsg = FFLoader.LastErrMsg();
  EXPECT_EQ(LMsg.rfind("Load library " + LDir + "/libSDL2-2.0.so.0 error(#", 0), 0u) << LMsg;
  EXPECT_FALSE(FFLoader.Loaded(libSDL2));
}

TEST(FFLoader, UnloadAndLoadAgainBindsAgain) {
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  FFLoader.Unload(CEncoderLibraries);
  EXPECT_FALSE(FFLoader.Loaded(avCodec));
  EXPECT_FALSE(FFLoader.Loaded(myUtil));
  // The stubs are plain function pointers, so null here means that a call after the unload would
  // crash until the next load binds them.
  EXPECT_EQ(avcodec_find_decoder, nullptr);
  EXPECT_EQ(avformat_version, nullptr);
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_TRUE(FFLoader.Loaded(CEncoderLibraries));
  ASSERT_NE(avcodec_find_decoder, nullptr);
  EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_AAC), nullptr);
  EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
  // Loading what is loaded binds nothing again and succeeds.
  EXPECT_TRUE(FFLoader.Load(avCodec));
}

TEST(FFLoader, EmptySetIsMisuse) {
  EXPECT_THROW(FFLoader.Load(TLibraries{}), Exception);
  EXPECT_THROW(FFLoader.Loaded(TLibraries{}), Exception);
  EXPECT_THROW(FFLoader.Unload(TLibraries{}), Exception);
  // A check of no libraries has nothing to find missing, so it passes where the three calls above
  // throw.
  EXPECT_NO_THROW(FFLoader.CheckLibAV(TLibraries{}));
}

TEST(FFLoader, NewNameOfALoadedLibraryAppliesAtTheNextLoad) {
  ASSERT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg();
  FFLoader.SetLibraryNames(avUtil, "libwodex-missing.so.1");
  // The new name does not disturb the library in use. It takes effect after the unload, when the
  // next load looks for the missing file and fails.
  EXPECT_TRUE(FFLoader.Loaded(avUtil));
  EXPECT_NE(avutil_version, nullptr);
  FFLoader.Unload(avUtil);
  EXPECT_FALSE(FFLoader.Load(avUtil));
  FFLoader.SetLibraryNames(avUtil, "");
  EXPECT_TRUE(FFLoader.Load(avUtil)) << FFLoader.LastErrMsg();
}

TEST(FFLoader, RefusesAnotherAVFormatMajorVersion) {
  // The file has to be opened and asked for its version before it can be refused: 58.76.100 has
  // major version 58, and 59 is required.
  FFLoader.SetLibraryNames(avFormat, FAKE_AVFORMAT);
  EXPECT_FALSE(FFLoader.Load(avFormat));
  const std::string LMsg = FFLoader.LastErrMsg();
  EXPECT_EQ(LMsg, std::string("Library ") + FAKE_AVFORMAT +
                      " is version 58.76.100; libavformat 59 is required (its format records are used directly)");
  EXPECT_FALSE(FFLoader.Loaded(avFormat));
  EXPECT_EQ(avformat_version, nullptr);
  // A refused library leaves no function bound, so no caller can reach the wrong version through a
  // stub.
  EXPECT_EQ(avformat_open_input, nullptr);
  FFLoader.SetLibraryNames(avFormat, "");
  // The refusal leaves nothing behind that would block a later load under the default name.
  ASSERT_TRUE(FFLoader.Load(avFormat)) << FFLoader.LastErrMsg();
  EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
}

}  // namespace
}  // namespace wodex
