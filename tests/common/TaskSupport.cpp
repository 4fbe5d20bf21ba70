/*
 * Opens the files of a transcoding task and turns each outcome, whether a code or an exception,
 * into one result that a test can print. BuildTask opens the inputs in order and the output last,
 * stopping at the first failure; RunCliTask lays the same files and options out as an ffmpeg
 * command line, for a result to compare with.
 */
#include "common/TaskSupport.h"

namespace wodex::test {

TOpenResult OpenTaskFile(TCustomFFmpegOpt& ATask, const std::string& AOptions, const std::string& AName,
                         bool AOutput, bool AJoin) {
  TScopedOptionsContext LOptions(ATask);
  try {
    return {AOutput ? ATask.open_output_file(LOptions.Get(), AOptions, "", AName, AJoin)
                    : ATask.open_input_file(LOptions.Get(), AOptions, "", AName),
            ""};
  } catch (const std::exception& E) {
    // A raised open also gets a negative code, so callers need to check only Code; Raised tells
    // the two kinds of failure apart.
    return {-1, E.what()};
  }
}

::testing::AssertionResult BuildTask(TCustomFFmpegOpt& ATask, const std::vector<TTaskInput>& AInputs,
                                     const std::string& AOutOptions, const std::string& AOutName, bool AJoin) {
  auto LFailed = [&ATask](const char* AWhat, const TOpenResult& R) {
    // An open that returned a negative code left its reason in the task; one that raised carries
    // it in Raised.
    return ::testing::AssertionFailure() << AWhat << ": " << (R.Raised.empty() ? ATask.LastErrMsg() : R.Raised);
  };
  for (const TTaskInput& I : AInputs) {
    const TOpenResult R = OpenTaskFile(ATask, I.Options, I.Name, false);
    if (R.Code < 0) return LFailed("input", R);
  }
  const TOpenResult R = OpenTaskFile(ATask, AOutOptions, AOutName, true, AJoin);
  if (R.Code < 0) return LFailed("output", R);
  return ::testing::AssertionSuccess();
}

TRunResult RunCliTask(const std::vector<TTaskInput>& AInputs, const std::string& AOutOptions,
                      const std::string& AOutName) {
  std::vector<std::string> LArgv = {"ffmpeg", "-nostdin", "-hide_banner", "-y"};
  for (const TTaskInput& I : AInputs) {
    // ffmpeg applies options to the next file named, so each input's words precede its own -i.
    // Quotes in the text are not interpreted.
    for (const std::string& W : SplitWords(I.Options)) LArgv.push_back(W);
    LArgv.push_back("-i");
    LArgv.push_back(I.Name);
  }
  for (const std::string& W : SplitWords(AOutOptions)) LArgv.push_back(W);
  LArgv.push_back(AOutName);
  return RunProgram(LArgv);
}

}  // namespace wodex::test
