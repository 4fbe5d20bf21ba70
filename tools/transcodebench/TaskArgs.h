#pragma once
// The command line of the benchmark's runners:
//   <runner> [-i "<input options>" <input>]... -o "<output options>" <output>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct TTaskFile {
  std::string Options, Name;
};

struct TTaskArgs {
  std::vector<TTaskFile> Inputs;
  TTaskFile Output;
};

// False, with the usage printed, when no input or no output is given.
inline bool ParseTaskArgs(int argc, char** argv, TTaskArgs& AArgs) {
  for (int i = 1; i + 2 < argc; i += 3) {
    if (!strcmp(argv[i], "-i"))
      AArgs.Inputs.push_back({argv[i + 1], argv[i + 2]});
    else if (!strcmp(argv[i], "-o"))
      AArgs.Output = {argv[i + 1], argv[i + 2]};
  }
  if (!AArgs.Inputs.empty() && !AArgs.Output.Name.empty()) return true;
  fprintf(stderr, "usage: %s [-i \"<input options>\" <input>]... -o \"<output options>\" <output>\n", argv[0]);
  return false;
}
