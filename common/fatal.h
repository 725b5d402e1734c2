// One fatal path for both programs: library code throws FatalError, main()
// writes the text to stderr and returns the status. Nothing calls exit().
#pragma once

#include <stdexcept>
#include <string>

namespace quell {

struct FatalError : std::runtime_error {
  int status;
  FatalError(std::string text, int exit_status = 1)
      : std::runtime_error(std::move(text)), status(exit_status) {}
};

}  // namespace quell
