/*
 * Keeps two tables of format records and the failure texts of format contexts, with one mutex over
 * all three. A look-up by name tries the table first and turns to FFmpeg only when that finds
 * nothing. Records are never removed, so a pointer handed out stays in its table after the lock is
 * released. A failure text goes to an open running in the same thread for that context, or else
 * into the shared map, where it stays until it is taken.
 */
#include "foundation/FormatRegistry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "runtime/AVFormatStubs.h"
#include "runtime/AVUtilStubs.h"

namespace wodex {

namespace {

std::mutex GLock;
std::vector<const AVInputFormat*> GInputFormats;
std::vector<const AVOutputFormat*> GOutputFormats;
std::map<const AVFormatContext*, std::string> GErrorTexts;  // guarded by GLock
// Open causes form a linked stack through FOuter. It belongs to one thread, so it is walked
// without GLock.
thread_local TFormatOpenCause* GOpenCauses = nullptr;        // the thread's innermost open

// The caller must hold GLock. The comparison is case-sensitive.
template <typename T>
const T* FindByName(const std::vector<const T*>& AList, const char* AName) {
  if (!AName) return nullptr;
  for (const T* F : AList)
    if (std::strcmp(F->name, AName) == 0) return F;
  return nullptr;
}

template <typename T>
void Register(std::vector<const T*>& AList, const T* AFormat) {
  if (!AFormat || !AFormat->name) return;
  std::lock_guard<std::mutex> L(GLock);
  // Search and insertion share one lock, so two threads registering the same name cannot both add
  // it.
  if (!FindByName(AList, AFormat->name)) AList.push_back(AFormat);
}

}  // namespace

void RegisterInputFormat(const AVInputFormat* AFormat) { Register(GInputFormats, AFormat); }

void RegisterOutputFormat(const AVOutputFormat* AFormat) { Register(GOutputFormats, AFormat); }

const AVInputFormat* FindRegisteredInputFormat(const char* AName) {
  std::lock_guard<std::mutex> L(GLock);
  return FindByName(GInputFormats, AName);
}

const AVOutputFormat* FindRegisteredOutputFormat(const char* AName) {
  std::lock_guard<std::mutex> L(GLock);
  return FindByName(GOutputFormats, AName);
}

const AVInputFormat* FindInputFormat(const char* AName) {
  if (!AName) return nullptr;
  if (const AVInputFormat* F = FindRegisteredInputFormat(AName)) return F;
  // The FFmpeg entry is tested before the call, so without it an unregistered name gives nullptr.
  return av_find_input_format ? av_find_input_format(AName) : nullptr;
}

const AVOutputFormat* GuessOutputFormat(const char* AShortName, const char* AFileName, const char* AMimeType) {
  // A null or empty short name skips the table, leaving the guess to the file name and MIME type.
  if (AShortName && *AShortName)
    if (const AVOutputFormat* F = FindRegisteredOutputFormat(AShortName)) return F;
  return av_guess_format ? av_guess_format(AShortName, AFileName, AMimeType) : nullptr;
}

const AVOption* FindRegisteredFormatOption(const char* AName) {
  if (!AName || !av_opt_find) return nullptr;
  std::lock_guard<std::mutex> L(GLock);
  auto LFind = [AName](const AVClass* AClass) -> const AVOption* {
    // No instance exists here, so the address of the class pointer stands in for an object, which
    // AV_OPT_SEARCH_FAKE_OBJ permits.
    return AClass ? av_opt_find(&AClass, AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) : nullptr;
  };
  for (const AVInputFormat* F : GInputFormats)
    if (const AVOption* O = LFind(F->priv_class)) return O;
  for (const AVOutputFormat* F : GOutputFormats)
    if (const AVOption* O = LFind(F->priv_class)) return O;
  return nullptr;
}

std::vector<const AVInputFormat*> RegisteredInputFormats() {
  std::lock_guard<std::mutex> L(GLock);
  return GInputFormats;
}

std::vector<const AVOutputFormat*> RegisteredOutputFormats() {
  std::lock_guard<std::mutex> L(GLock);
  return GOutputFormats;
}

void SetFormatErrorText(const AVFormatContext* AContext, const std::string& AText) {
  // The innermost open of this very context wins; opens of other contexts are passed over.
  for (TFormatOpenCause* C = GOpenCauses; C; C = C->FOuter)
    if (C->FContext == AContext) {
      C->FText = AText;
      return;
    }
  std::lock_guard<std::mutex> L(GLock);
  GErrorTexts[AContext] = AText;
}

std::string TakeFormatErrorText(const AVFormatContext* AContext) {
  std::lock_guard<std::mutex> L(GLock);
  const auto LFound = GErrorTexts.find(AContext);
  if (LFound == GErrorTexts.end()) return {};
  std::string LText = std::move(LFound->second);
  GErrorTexts.erase(LFound);
  return LText;
}

TFormatOpenCause::TFormatOpenCause(const AVFormatContext* AContext)
    : FContext(AContext), FOuter(std::exchange(GOpenCauses, this)) {}

TFormatOpenCause::~TFormatOpenCause() {
  // Unlinking comes first: otherwise the call below would find this object again and the text
  // would die with it. Causes must therefore end in reverse order of their creation.
  GOpenCauses = FOuter;
  if (FText.empty()) return;
  // An exception must not leave a destructor, so a text that cannot be stored is dropped.
  try {
    SetFormatErrorText(FContext, FText);
  } catch (...) {
  }
}

}  // namespace wodex
