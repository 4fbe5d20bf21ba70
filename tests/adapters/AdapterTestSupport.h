#pragma once
// Shared by the adapter tests: tasks of the transcoding engine built from
// option strings, the adapters' formats opened directly through FFmpeg, and
// the ffmpeg CLI as the oracle.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/LogLines.h"
#include "common/TaskSupport.h"
#include "foundation/LiveRegistry.h"
#include "runtime/FFOwned.h"
#include "transcoder/FFmpeg.h"

namespace wodex::test {

// Names a table case by its Name in test output (brought into a test's own
// namespace with a using-declaration).
template <typename T>
  requires requires(const T& C) { C.Name; }
void PrintTo(const T& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

// Loads the libraries and registers every adapter format.
void LoadAdapters();

// The decimal address that names an adapter in a file name.
template <typename T>
std::string AddressOf(const T& AAdapter) {
  return std::to_string(LiveRegistry<T>::NumberOf(&AAdapter));
}

class TAdapterTask : public TCustomFFmpeg {};

// Runs a built task on its own thread, serving main-thread calls until it
// ends; true when it finished without error.
bool RunTask(TCustomFFmpeg& ATask);

// Opens AName with a registered input format and the options; the result of
// avformat_open_input.
int OpenFormatInput(const char* AFormat, const std::string& AName,
                    const std::map<std::string, std::string>& AOptions, TAVInputContextPtr& AContext);

// A header an adapter's input format refuses.
struct THeaderError {
  const char* Name;
  const char* FileName;  // empty: the adapter's address
  std::map<std::string, std::string> Options;
  const char* Message;  // logged once
};

// Opens the case's input with AFormat, the options over ABase: it fails with
// AVERROR(EINVAL) and the case's line, and OnReadHeader is not raised.
template <typename T>
void ExpectHeaderRefused(const char* AFormat, T& AAdapter, const THeaderError& ACase,
                         std::map<std::string, std::string> ABase = {}) {
  for (const auto& [LKey, LValue] : ACase.Options) ABase[LKey] = LValue;
  int LHeaders = 0;
  AAdapter.OnReadHeader = [&](TObject*) { LHeaders++; };
  TLogLines LLog;
  TAVInputContextPtr LContext;
  const std::string LName = *ACase.FileName ? ACase.FileName : AddressOf(AAdapter);
  EXPECT_EQ(OpenFormatInput(AFormat, LName, ABase, LContext), AVERROR(EINVAL));
  EXPECT_EQ(LLog.Count(ACase.Message), 1) << LLog.All();
  EXPECT_EQ(LHeaders, 0);
  AAdapter.OnReadHeader = nullptr;
}

// The ffmpeg CLI: "ffmpeg -y <AArgs>"; its standard output (binary).
std::string RunCli(const std::vector<std::string>& AArgs);

}  // namespace wodex::test
