/*
 * Checks how entry points of dynamically loaded libraries are bound to global function pointers,
 * called through them and cleared again. One test loads the media libraries together and calls a
 * few functions. The next walks a table of modules: it opens each library, binds its pointers and
 * checks them, then unbinds in reverse order. The remaining tests use a small stub library to
 * provoke missing entries and to follow the search for a library file. The pointers and the stored
 * SoundTouch version are shared by the whole process, so what one test binds or clears is visible
 * to the next.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "common/TestSupport.h"
#include "runtime/AVCodecStubs.h"
#include "runtime/AVDeviceStubs.h"
#include "runtime/AVFilterStubs.h"
#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"
#include "runtime/MFXStubs.h"
#include "runtime/MyUtilStubs.h"
#include "runtime/SDL2Stubs.h"
#include "runtime/SDLLoader.h"
#include "runtime/SoundTouchStubs.h"
#include "runtime/SwResampleStubs.h"
#include "runtime/SwScaleStubs.h"

namespace wodex {
namespace {

TEST(Binding, AllLibrariesBindAndCall) {
  test::LoadMediaLibraries();
  ASSERT_NE(avutil_version, nullptr);
  // The macro takes the bits above bit 16 of the packed version, so 57 and 59 match the suffixes
  // of libavutil.so.57 and libavformat.so.59 in the table below.
  EXPECT_EQ(AV_VERSION_MAJOR(avutil_version()), 57u);
  EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
  EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
  // The system's format library lacks the memory-protocol exports.
  EXPECT_EQ(wodex_set_memory_protocol_callback, nullptr);
  EXPECT_EQ(wodex_reset_memory_protocol_callback, nullptr);
  EXPECT_EQ(my_atoi("42"), 42);
  // Eight bytes hold seven characters and the terminator, so the ten-digit text is cut to
  // "0123456" while the return value still reports 10.
  char LText[8];
  EXPECT_EQ(my_snprintf(LText, sizeof LText, "%s", "0123456789"), 10);  // the needed length, terminated
  EXPECT_STREQ(LText, "0123456");
  EXPECT_GT(SoundTouchVersion.load(), 0u);
}

// Per module: bind, check, unbind, check.
struct TModule {
  // Serves as the name to load, as the library name passed to Fixup and as the trace label on a
  // failure.
  const char* File;
  void (*Fixup)(const TPathFileName&, TLibHandle);
  void (*Unfix)();
  std::function<void(bool ABound)> Check;  // every mandatory pointer set / every pointer null
};

// Reads ABound from the enclosing lambda, so each Check lambda must give its parameter that name.
// An optional entry may be null while bound and is not tested then, but after unbinding it must be
// null like the others. The #fn text names the pointer, because one lambda expands to many checks
// on the same source line.
#define WX_EXPECT_BOUND(fn, optional)                     \
  if (!ABound) {                                          \
    EXPECT_EQ(fn, nullptr) << #fn;                        \
  } else if (!(optional)) {                               \
    EXPECT_NE(fn, nullptr) << #fn;                        \
  }
// The MyUtil list hands over three arguments per entry. This adapter drops the last two and treats
// each entry as mandatory.
#define WX_EXPECT_MYUTIL(var, name, type) WX_EXPECT_BOUND(var, false)

TEST(Binding, EveryModuleBindsAndUnfixClearsEveryPointer) {
  const TModule kModules[] = {
      {"libavutil.so.57", AVUtilFixupStubs, AVUtilUnfixStubs, [](bool ABound) { WX_AVUTIL_ENTRIES(WX_EXPECT_BOUND) }},
      {"libswresample.so.4", SwResampleFixupStubs, SwResampleUnfixStubs,
       [](bool ABound) { WX_SWRESAMPLE_ENTRIES(WX_EXPECT_BOUND) }},
      {"libswscale.so.6", SwScaleFixupStubs, SwScaleUnfixStubs, [](bool ABound) { WX_SWSCALE_ENTRIES(WX_EXPECT_BOUND) }},
      {"libavcodec.so.59", AVCodecFixupStubs, AVCodecUnfixStubs, [](bool ABound) { WX_AVCODEC_ENTRIES(WX_EXPECT_BOUND) }},
      {"libavformat.so.59", AVFormatFixupStubs, AVFormatUnfixStubs,
       [](bool ABound) { WX_AVFORMAT_ENTRIES(WX_EXPECT_BOUND) }},
      {"libavfilter.so.8", AVFilterFixupStubs, AVFilterUnfixStubs, [](bool ABound) { WX_AVFILTER_ENTRIES(WX_EXPECT_BOUND) }},
      {"libavdevice.so.59", AVDeviceFixupStubs, AVDeviceUnfixStubs, [](bool ABound) { WX_AVDEVICE_ENTRIES(WX_EXPECT_BOUND) }},
      {"libc.so.6", MyUtilFixupStubs, MyUtilUnfixStubs, [](bool ABound) { WX_MYUTIL_ENTRIES(WX_EXPECT_MYUTIL) }},
      {"libSDL2-2.0.so.0", SDL2FixupStubs, SDL2UnfixStubs, [](bool ABound) { WX_SDL2_ENTRIES(WX_EXPECT_BOUND) }},
      {"libSoundTouchDll.so.1", SoundTouchFixupStubs, SoundTouchUnfixStubs,
       [](bool ABound) { WX_SOUNDTOUCH_ENTRIES(WX_EXPECT_BOUND) }},
      {"libmfx.so.1", MFXFixupStubs, MFXUnfixStubs, [](bool ABound) { WX_MFX_ENTRIES(WX_EXPECT_BOUND) }},
  };
  for (const TModule& M : kModules) {
    SCOPED_TRACE(M.File);
    uint32_t LError = 0;
    // With an empty folder the name goes to the system's library search.
    TLibHandle LHandle = MyLoadLibrary("", M.File, LError);
    ASSERT_NE(LHandle, nullptr) << "errno " << LError;
    ASSERT_NO_THROW(M.Fixup(M.File, LHandle));
    M.Check(true);
  }
  // The after-binding calls ran: devices registered, version read, SDL2 refreshed.
  EXPECT_NE(av_find_input_format("lavfi"), nullptr);
  // The binding step stored this number, so it must agree with a direct call through the freshly
  // bound pointer.
  EXPECT_EQ(SoundTouchVersion.load(), soundtouch_getVersionId());
  EXPECT_GT(SoundTouchVersion.load(), 20000u);
  EXPECT_EQ(SDLLoader().SDLVersion().major, 2);
  EXPECT_FALSE(SDLLoader().VideoDrivers().empty());

  // Unbinds in the opposite order, so a module listed later lets go before the ones listed ahead
  // of it.
  for (auto M = std::rbegin(kModules); M != std::rend(kModules); ++M) {
    SCOPED_TRACE(M->File);
    M->Unfix();
    M->Check(false);
  }
  // Unbinding also resets what was derived from the library: a version of 0 and empty driver lists
  // stand for "not bound".
  EXPECT_EQ(SoundTouchVersion.load(), 0u);
  EXPECT_EQ(SDLLoader().SDLVersion().major, 0);
  EXPECT_TRUE(SDLLoader().AudioDrivers().empty());
  // The libraries stay mapped, so that a leak report can name the library.
}

// The stub has the first two SoundTouch entries but not soundtouch_getVersionString, so binding
// stops partway and throws.
TEST(Binding, MissingMandatoryEntryNamesEntryAndLibrary) {
  uint32_t LError = 0;
  TLibHandle LHandle = MyLoadLibrary("", WODEX_STUB_LIBRARY, LError);
  ASSERT_NE(LHandle, nullptr) << LError;
  // Clears pointers left by earlier tests, so that the non-null checks further down can only see
  // what this partial binding wrote.
  SoundTouchUnfixStubs();
  try {
    SoundTouchFixupStubs("libstub.so", LHandle);
    FAIL() << "no error raised";
  } catch (const Exception& E) {
    // rfind with position 0 is a "starts with" test. The library in the message is the name passed
    // to Fixup, not the path that was opened.
    const std::string LPrefix = "Load function soundtouch_getVersionString@libstub.so error: ";
    EXPECT_EQ(E.Message().rfind(LPrefix, 0), 0u) << E.Message();
    // The dynamic loader's own error text must be carried along after the prefix.
    EXPECT_NE(E.Message().find("undefined symbol: soundtouch_getVersionString"), std::string::npos) << E.Message();
  }
  // Entries before the missing one keep their values; the after-binding call was not made.
  EXPECT_NE(soundtouch_createInstance, nullptr);
  EXPECT_NE(soundtouch_destroyInstance, nullptr);
  EXPECT_EQ(soundtouch_getVersionId, nullptr);
  EXPECT_EQ(SoundTouchVersion.load(), 0u);
  // A failed binding is not rolled back. The pointers must be cleared before the library is freed,
  // or they would point into unmapped code.
  SoundTouchUnfixStubs();
  EXPECT_EQ(soundtouch_createInstance, nullptr);
  EXPECT_TRUE(MyFreeLibrary(LHandle));
}

TEST(Binding, MissingOptionalEntryStaysNull) {
  uint32_t LError = 0;
  TLibHandle LHandle = MyLoadLibrary("", WODEX_STUB_LIBRARY, LError);
  ASSERT_NE(LHandle, nullptr);
  // Starts as a non-null dummy value, which shows that FixupStub writes null for an absent
  // optional entry instead of leaving the variable alone.
  void* LProc = reinterpret_cast<void*>(1);
  EXPECT_NO_THROW(FixupStub("libstub.so", LHandle, "wodex_stub_absent", LProc, true));
  EXPECT_EQ(LProc, nullptr);
  FixupStub("libstub.so", LHandle, "wodex_stub_present", LProc, false);
  ASSERT_NE(LProc, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(LProc)(), 42);
  // The same absent name throws once the last argument no longer marks it as optional.
  EXPECT_THROW(FixupStub("libstub.so", LHandle, "wodex_stub_absent", LProc, false), Exception);
  void* LVar = nullptr;
  EXPECT_NO_THROW(LoadVariable("libstub.so", LHandle, "wodex_stub_absent", &LVar, true));
  EXPECT_EQ(LVar, nullptr);
  EXPECT_TRUE(MyFreeLibrary(LHandle));
}

TEST(Binding, LoadsFromTheFolderOrBySystemSearchWithoutSideEffects) {
  const std::string LStub = WODEX_STUB_LIBRARY;
  // Splits the full path at its last slash: "/x/libstub.so" would give the folder "/x", without a
  // trailing slash, and the name "libstub.so".
  const std::string LFolder = LStub.substr(0, LStub.rfind('/'));
  const std::string LName = LStub.substr(LStub.rfind('/') + 1);
  char LCwd[4096];
  ASSERT_NE(getcwd(LCwd, sizeof LCwd), nullptr);
  // Working directory and PATH are recorded before any load, to be compared at the end. An unset
  // PATH counts as empty.
  const std::string LPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  uint32_t LError = 0;
  // In the folder: loaded by full path (the bare name is not on the search path).
  TLibHandle LHandle = MyLoadLibrary(LFolder, LName, LError);
  ASSERT_NE(LHandle, nullptr);
  Dl_info LInfo{};
  // dladdr maps a function's address back to the file it was loaded from, which proves that the
  // copy in the folder was opened. It returns 0 on failure, unlike most C calls.
  ASSERT_NE(dladdr(dlsym(LHandle, "wodex_stub_present"), &LInfo), 0);
  EXPECT_EQ(std::string(LInfo.dli_fname), LStub);
  EXPECT_TRUE(MyFreeLibrary(LHandle));
  // Comes after the release above, because the loader can satisfy a bare name from a library that
  // is still mapped.
  EXPECT_EQ(MyLoadLibrary("", LName, LError), nullptr);

  // Not in the folder: the system's search.
  LHandle = MyLoadLibrary(LFolder, "libc.so.6", LError);
  EXPECT_NE(LHandle, nullptr);
  EXPECT_TRUE(MyFreeLibrary(LHandle));

  // Nowhere: no handle, an error code, and nothing else changed.
  LError = 0;
  EXPECT_EQ(MyLoadLibrary(LFolder, "libwodex-no-such-library.so.1", LError), nullptr);
  // The code was set to 0 just before the call, so a nonzero value must come from this failed
  // load.
  EXPECT_NE(LError, 0u);
  char LCwdAfter[4096];
  ASSERT_NE(getcwd(LCwdAfter, sizeof LCwdAfter), nullptr);
  EXPECT_STREQ(LCwdAfter, LCwd);
  EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), LPath);
  // A null handle is answered with false.
  EXPECT_FALSE(MyFreeLibrary(nullptr));
}

}  // namespace
}  // namespace wodex
