/*
 * Checks four small services of the foundation layer: conversion of seek flags, the common
 * component base with its about text, masking of floating-point exceptions, and opening a web
 * page. The masking tests act on two pieces of shared state, the MXCSR register of the running
 * thread and a static nesting counter in TFFBaseComponent, so their fixture saves the register and
 * winds the counter back to zero. The web page test puts a recording script ahead of the real
 * xdg-open in PATH and reads back what it received.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "common/TestSupport.h"
#include "foundation/FFAbout.h"
#include "foundation/FFBaseComponent.h"
#include "runtime/FFHeaders.h"

namespace wodex {
namespace {

TEST(SeekFlags, MakeAndRead) {
  EXPECT_EQ(MakeSeekFlags({sfBackward, sfFrame}), 9);
  EXPECT_EQ(MakeSeekFlags({}), 0);
  EXPECT_EQ(MakeSeekFlags({sfBackward, sfByte, sfAny, sfFrame}), 15);
  EXPECT_EQ(MakeSeekFlags({sfByte}), AVSEEK_FLAG_BYTE);

  // Reading is not the inverse of making: just the lowest known bit that is set is reported. 6 is
  // 2 + 4 and gives sfByte alone, 15 gives sfBackward alone, and 16 has none of the four bits and
  // gives the empty set.
  const struct {
    int32_t Flags;
    TSeekFlags Expected;
  } kCases[] = {
      {0, {}},          {1, {sfBackward}}, {3, {sfBackward}}, {2, {sfByte}}, {6, {sfByte}},
      {4, {sfAny}},     {12, {sfAny}},     {8, {sfFrame}},    {16, {}},      {15, {sfBackward}},
  };
  for (const auto& C : kCases) EXPECT_EQ(IntToSeekFlags(C.Flags), C.Expected) << C.Flags;
}

class TZOZavozer : public TFFBaseComponent {
 public:
  using TFFBaseComponent::TFFBaseComponent;
  std::string ClassName() const override { return "TZOZavozer"; }
};

TEST(FFBaseComponent, DefaultsAndOwnership) {
  auto* LOwner = new TComponent(nullptr);
  auto* LComponent = new TZOZavozer(LOwner);
  EXPECT_EQ(LComponent->Version(), "6.6a");
  EXPECT_EQ(LComponent->ReadTimeout(), 30000);
  EXPECT_EQ(LComponent->WriteTimeout(), 30000);
  EXPECT_EQ(LComponent->About(), "");
  LComponent->SetReadTimeout(500);
  LComponent->SetWriteTimeout(700);
  EXPECT_EQ(LComponent->ReadTimeout(), 500);
  EXPECT_EQ(LComponent->WriteTimeout(), 700);
  EXPECT_EQ(LOwner->ComponentCount(), 1);
  delete LOwner;  // frees the component too (ASan reports a leak otherwise)
}

TEST(FFBaseComponent, AboutTexts) {
  TAboutTexts LTexts = MakeAboutTexts("ZOZavozer", "6.6a");
  EXPECT_EQ(LTexts.Caption, "About ZOZavozer");
  EXPECT_EQ(LTexts.Lines[0], "ZOZavozer - Version 6.6a ");
  EXPECT_EQ(LTexts.Lines[3], ABOUT_WEB_ADDRESS);
  // An empty version drops the "- Version" part but keeps the space that ends the line.
  EXPECT_EQ(MakeAboutTexts("X", "").Lines[0], "X ");
}

TEST(FFBaseComponent, ShowAboutWithoutSDLWritesOneLine) {
  // SDL2 is not bound in this process: the dialog becomes a line on stderr,
  // named after the class without its first letter.
  TZOZavozer LComponent;
  testing::internal::CaptureStderr();
  LComponent.ShowAbout();
  const std::string LErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(LErr.rfind("About ZOZavozer: ZOZavozer - Version 6.6a \n", 0), 0u) << LErr;
}

// MXCSR exception mask bits.
constexpr unsigned kMask = 0x1F80;
// A set bit masks its exception, so clearing this one makes a division by zero trap.
constexpr unsigned kZeroDivide = 0x0200;

class FPUExceptions : public testing::Test {
 protected:
  void SetUp() override { FSaved = _mm_getcsr(); }
  // The counter is static and outlives the test, so a test that stopped halfway would leave
  // masking on for the next one. The register is written last because a restore changes it too.
  void TearDown() override {
    while (TFFBaseComponent::FPUExceptionsDisabled()) TFFBaseComponent::RestoreFPUExceptions();
    _mm_setcsr(FSaved);
  }
  static unsigned Mask() { return _mm_getcsr() & kMask; }
  unsigned FSaved = 0;
};

TEST_F(FPUExceptions, NestedPairsRestoreTheMaskOfTheOutermost) {
  _mm_setcsr(_mm_getcsr() & ~kZeroDivide);  // the host unmasks division by zero
  const unsigned LHostMask = Mask();
  ASSERT_NE(LHostMask, kMask);

  TFFBaseComponent::DisableFPUExceptions();
  TFFBaseComponent::DisableFPUExceptions();
  EXPECT_EQ(Mask(), kMask);
  // The counter goes from 2 to 1 here, so the mask stays full; the host's mask returns with the
  // step from 1 to 0.
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
  EXPECT_EQ(Mask(), kMask);
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
  EXPECT_EQ(Mask(), LHostMask);

  // With the counter at 0 a restore changes nothing.
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_EQ(Mask(), LHostMask);
  EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
}

TEST_F(FPUExceptions, RestoreKeepsAMaskTheHostSetAfterStartUp) {
  // The mask in force when masking began comes back, not an older one, and
  // the rounding mode is left alone.
  TFFBaseComponent::DisableFPUExceptions();
  TFFBaseComponent::RestoreFPUExceptions();
  _mm_setcsr(_mm_getcsr() & ~kZeroDivide);
  const unsigned LHostMask = Mask();
  TFFBaseComponent::DisableFPUExceptions();
  // Changed while masking is on, to show that the restore writes back the mask bits alone and not
  // the whole saved register.
  _MM_SET_ROUNDING_MODE(_MM_ROUND_TOWARD_ZERO);
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_EQ(Mask(), LHostMask);
  EXPECT_EQ(_MM_GET_ROUNDING_MODE(), static_cast<unsigned>(_MM_ROUND_TOWARD_ZERO));
}

TEST(OpenWebPage, PassesTheAddressAsOneArgumentWithoutAShell) {
  // A stand-in xdg-open first in PATH records its arguments.
  const std::string LDir = test::TempDir("xdgopen");
  const std::string LOut = LDir + "/args.txt";
  {
    std::ofstream LScript(LDir + "/xdg-open");
    // The script writes to a .tmp file and renames it, so args.txt appears complete and the wait
    // below cannot read half of it.
    LScript << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << LOut << ".tmp && mv " << LOut << ".tmp " << LOut
            << "\n";
  }
  chmod((LDir + "/xdg-open").c_str(), 0755);
  const std::string LPath = LDir + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", LPath.c_str(), 1);

  // A shell would split this address at the semicolon and run the touch and id commands.
  const std::string LURL = "https://a.example/?q=1;touch " + LDir + "/pwned&x=$(id)";
  ASSERT_TRUE(OpenWebPage(LURL, true));
  ASSERT_TRUE(test::WaitUntil([&] { return std::ifstream(LOut).good(); }));
  std::stringstream LArgs;
  LArgs << std::ifstream(LOut).rdbuf();
  // The leading 1 is the script's argument count.
  EXPECT_EQ(LArgs.str(), "1\n" + LURL + "\n");
  EXPECT_FALSE(std::ifstream(LDir + "/pwned").good());
}

}  // namespace
}  // namespace wodex
