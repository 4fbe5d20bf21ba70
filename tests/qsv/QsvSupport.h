#pragma once
// Log capture and the recording stand-in libmfx, shared by the Quick Sync tests.
#include <glob.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/LogLines.h"
#include "common/TestSupport.h"
#include "foundation/FFLoad.h"

namespace wodex {

inline const char* const CNotLoaded = "Intel QSV transcoding is not avaiable because libmfx is not loaded.";
inline const char* const CSettingUp = "Setting up QSV transcoding";
inline const char* const CNotInitialized =
    "QSV transcoding is not initialized. -hwaccel qsv should only be used for one-to-one QSV transcoding with no "
    "filters.";

inline bool HasRenderNode() {
  glob_t LGlob{};
  const bool LFound = ::glob("/dev/dri/renderD*", 0, nullptr, &LGlob) == 0 && LGlob.gl_pathc > 0;
  ::globfree(&LGlob);
  return LFound;
}

// Loads the recording stand-in in place of libmfx; returns the file that
// receives one "impl major minor" line per MFXInit call.
inline std::string UseMfxStub() {
  FFLoader.Unload(libMFX);
  FFLoader.SetLibraryNames(libMFX, WODEX_MFX_STUB);
  if (!FFLoader.Load(libMFX)) return "";
  const std::string LRecord = test::TempDir("qsv_stub") + "/record.txt";
  ::setenv("WODEX_MFX_STUB_RECORD", LRecord.c_str(), 1);
  return LRecord;
}

inline std::vector<std::string> ReadLines(const std::string& AName) {
  std::vector<std::string> R;
  std::ifstream F(AName);
  for (std::string L; std::getline(F, L);) R.push_back(L);
  return R;
}

}  // namespace wodex
