#pragma once
// Runs a program for a test and collects what it prints: no shell, the arguments passed as they
// are, the program found on PATH.
//
//   auto made = quenz::test::runProgram({"openssl", "version"});
//   if (made.status == 0) ... made.output ...

#include <string>
#include <vector>

namespace quenz::test {

struct ProgramResult {
  int status = -1;     // the exit status; -1 when it could not be started or did not exit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Starts `arguments[0]` with the arguments, writes `input` to its standard input and closes it,
// and waits for it to end.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input = {});

}  // namespace quenz::test
