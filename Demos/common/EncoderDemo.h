#pragma once
// What the encoder demos' forms share, without the toolkit: the encoder and
// the logger they place, their progress and termination handlers, loading
// the libraries, and opening a task's files with the failures logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "encoder/FFEncode.h"
#include "foundation/FFLog.h"

namespace wodex::demo {

class TEncoderDemo {
 public:
  explicit TEncoderDemo(const std::string& AExeDir);
  virtual ~TEncoderDemo();
  TEncoderDemo(const TEncoderDemo&) = delete;
  TEncoderDemo& operator=(const TEncoderDemo&) = delete;

  // "Demo of ZOZavozer <version>".
  std::string Title() const;
  void Stop();
  void Pause();
  void Resume();
  // The logger's level by the index of "Quiet" ... "Trace".
  void SetLogLevel(int AIndex);

  TZOZavozer& Encoder() { return *FEncoder; }

  // To the form, in the main thread.
  std::function<void(const std::string& ALine)> OnLog;
  std::function<void(const std::string& AText)> OnStatus;
  // Every task of the run is done: the controls return to their idle states.
  std::function<void()> OnIdle;
  std::function<void(const std::string& ATitle, const std::string& AMessage)> OnWarning;

 protected:
  // The form closes: the encoder's events are cleared, the run is stopped
  // (waiting for it) and its tasks freed, the logger's event cleared. A
  // derived class calls it first in its destructor; later calls do nothing.
  void Close();
  // Loads the encoder's libraries (folder: the program's folder + "LibAV")
  // unless they are loaded; true when they are, else the error is logged.
  bool LoadAVLib();
  void AddLog(const std::string& ALine);
  // A new task, an added input or the output; a negative result (also for an
  // option the task refused) logs "***File open error: " or, after removing
  // the task, "***Cannot do convert, error: " with the reason.
  int32_t AddTask(const std::string& AFileName, const std::string& AOptions);
  int32_t AddInput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions);
  int32_t SetOutput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions);
  // An empty line and the description of an input of a task.
  void LogInputInfo(int32_t ATaskIndex, int32_t AInputIndex);
  // An empty line, "***Can do convert.", an empty line.
  void LogCanConvert();

  const std::string FExeDir;
  std::unique_ptr<TZEDavavi> FLogger;
  std::unique_ptr<TZOZavozer> FEncoder;

 private:
  // Runs an opening call; an exception counts as a failure (-1).
  template <typename F>
  static int32_t Opened(F&& AOpen);
  void LogFailure(const char* AWhat);
  bool FClosed = false;
};

// The command-line mode of an encoder demo: the log goes to standard output, a
// warning to standard error; AStart builds and starts the run, which is served
// in this thread until every task is done; then the last progress line is
// printed. 0, or 1 when the run did not start or reported an exception.
int RunWithoutWindow(TEncoderDemo& ADemo, const std::function<bool()>& AStart);

}  // namespace wodex::demo
