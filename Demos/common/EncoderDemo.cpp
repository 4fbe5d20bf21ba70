/*
 * Joins one encoder and one logger to callbacks that a form or a console run fills in. The
 * constructor hooks the encoder's and logger's events, and each handler passes its text on if the
 * matching callback is set. Opening calls run through Opened, which turns exceptions into negative
 * results, so callers check a number. Close undoes the hooks in a fixed order before the members
 * are destroyed. RunWithoutWindow drives the same object without a form.
 */
#include "EncoderDemo.h"

#include <cinttypes>
#include <cstdio>

#include "platform/MainThread.h"

namespace wodex::demo {

namespace {

// Log lines get their own line end where they are shown, so "text\r\n" becomes "text"; line ends
// inside the text stay.
std::string WithoutLineEnd(std::string AText) {
  while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r')) AText.pop_back();
  return AText;
}

}  // namespace

TEncoderDemo::TEncoderDemo(const std::string& AExeDir)
    : FExeDir(AExeDir), FLogger(std::make_unique<TZEDavavi>()), FEncoder(std::make_unique<TZOZavozer>()) {
  // This handler and those below capture this, so Close must clear them before the object goes
  // away.
  FLogger->SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) { AddLog(WithoutLineEnd(AMsg)); });
  FEncoder->SetOnProgress([this](TObject*, PProgressInfo AInfo) {
    if (OnStatus)
      OnStatus(Format("Frame number: %d; FPS: %d; Size: %" PRId64 "; Time: %" PRId64, AInfo->FrameNumber, AInfo->FPS,
                      AInfo->CurrentSize, AInfo->CurrentDuration));
  });
  FEncoder->SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
    // A negative index reports the end of the whole run, while a single task's end has its own
    // index and leaves the controls alone. A task that fails with index 2 therefore gives a
    // warning but no OnIdle.
    if (AInfo.TaskIndex < 0 && OnIdle) OnIdle();
    if (AInfo.Exception && OnWarning) OnWarning(Title(), AInfo.ExceptionMsg);
  });
  // Paired with RestoreFPUExceptions in the destructor.
  TFFBaseComponent::DisableFPUExceptions();
}

TEncoderDemo::~TEncoderDemo() {
  Close();
  TFFBaseComponent::RestoreFPUExceptions();
}

void TEncoderDemo::Close() {
  if (FClosed) return;
  FClosed = true;
  // The encoder's events go first, so stopping cannot call back into a form that is closing. Tasks
  // are freed only after the stop, and the logger's event goes last so that messages logged while
  // stopping still arrive.
  FEncoder->SetOnProgress(nullptr);
  FEncoder->SetOnTerminate(nullptr);
  FEncoder->Stop(true);
  FEncoder->ClearTasks();
  FLogger->SetOnLog(nullptr);
}

std::string TEncoderDemo::Title() const { return "Demo of ZOZavozer " + FEncoder->Version(); }

void TEncoderDemo::Stop() { FEncoder->Stop(true); }
void TEncoderDemo::Pause() { FEncoder->Pause(); }
void TEncoderDemo::Resume() { FEncoder->Resume(); }
void TEncoderDemo::SetLogLevel(int AIndex) { FLogger->SetLogLevel(static_cast<TLogLevel>(AIndex)); }

bool TEncoderDemo::LoadAVLib() {
  // The check is on the class, not this encoder, so libraries loaded earlier are used as they are.
  if (TCustomEncoder::AVLibLoaded()) return true;
  if (FEncoder->LoadAVLib(FExeDir + "LibAV")) return true;
  AddLog(FEncoder->LastErrMsg());
  return false;
}

void TEncoderDemo::AddLog(const std::string& ALine) {
  if (OnLog) OnLog(ALine);
}

template <typename F>
int32_t TEncoderDemo::Opened(F&& AOpen) {
  try {
    return AOpen();
  } catch (const std::exception&) {
    return -1;  // the encoder's LastErrMsg holds the reason
  }
}

void TEncoderDemo::LogFailure(const char* AWhat) {
  AddLog("");
  AddLog(AWhat + FEncoder->LastErrMsg());
  AddLog("");
}

int32_t TEncoderDemo::AddTask(const std::string& AFileName, const std::string& AOptions) {
  const int32_t LResult = Opened([&] { return FEncoder->AddTask(AFileName, AOptions); });
  if (LResult < 0) LogFailure("***File open error: ");
  return LResult;
}

int32_t TEncoderDemo::AddInput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions) {
  // Unlike SetOutput, a failure here leaves the task in place for the caller to deal with.
  const int32_t LResult = Opened([&] { return FEncoder->AddInput(ATaskIndex, AFileName, AOptions); });
  if (LResult < 0) LogFailure("***File open error: ");
  return LResult;
}

int32_t TEncoderDemo::SetOutput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions) {
  const int32_t LResult = Opened([&] { return FEncoder->SetOutput(ATaskIndex, AFileName, AOptions); });
  if (LResult < 0) {
    // The task is gone after a failure, so the caller must not use ATaskIndex again.
    FEncoder->RemoveTask(ATaskIndex);
    LogFailure("***Cannot do convert, error: ");
  }
  return LResult;
}

void TEncoderDemo::LogInputInfo(int32_t ATaskIndex, int32_t AInputIndex) {
  AddLog("");
  AddLog(WithoutLineEnd(FEncoder->Decoders(ATaskIndex, AInputIndex)->GetFileInfoText()));
}

void TEncoderDemo::LogCanConvert() {
  AddLog("");
  AddLog("***Can do convert.");
  AddLog("");
}

int RunWithoutWindow(TEncoderDemo& ADemo, const std::function<bool()>& AStart) {
  bool LDone = false, LFailed = false;
  std::string LStatus;
  ADemo.OnLog = [](const std::string& ALine) { std::printf("%s\n", ALine.c_str()); };
  // Each progress text replaces the one before, so just the last is printed at the end.
  ADemo.OnStatus = [&](const std::string& AText) { LStatus = AText; };
  ADemo.OnIdle = [&] { LDone = true; };
  ADemo.OnWarning = [&](const std::string& ATitle, const std::string& AMessage) {
    std::fprintf(stderr, "%s: %s\n", ATitle.c_str(), AMessage.c_str());
    LFailed = true;
  };
  bool LStarted = false;
  try {
    LStarted = AStart();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
  // Only OnIdle ends the loop, so AStart must return true only when a run has really begun. A run
  // that ends early is no problem, as LDone is then already set. OnIdle and OnWarning for one
  // event come from the same handler call, so LFailed is set before the loop looks at LDone.
  if (LStarted) {
    while (!LDone) CheckSynchronize(std::chrono::milliseconds(100));
    std::printf("%s\n", LStatus.c_str());
  }
  // These three callbacks refer to local variables and must not outlive this call; OnLog captures
  // nothing and stays set.
  ADemo.OnStatus = nullptr;
  ADemo.OnIdle = nullptr;
  ADemo.OnWarning = nullptr;
  return LStarted && !LFailed ? 0 : 1;
}

}  // namespace wodex::demo
