// Runs readparmfile on a file and collects what it said.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fatal.h"
#include "encoder/global.h"
#include "encoder/readparm.h"

namespace quell::test {

struct ReadOutcome {
  std::unique_ptr<enc::Encoder> e = std::make_unique<enc::Encoder>();
  std::string error;     // text of the fatal error, empty when none
  std::string warnings;  // everything written to stderr
};

inline ReadOutcome read_params(const std::string &path) {
  ReadOutcome o;
  testing::internal::CaptureStderr();
  try {
    enc::readparmfile(o.e->param, path);
  } catch (const FatalError &f) {
    o.error = f.what();
    if (o.error.empty()) o.error = "(empty fatal error)";
  } catch (const std::exception &x) {
    o.error = std::string("unexpected exception: ") + x.what();
  }
  o.warnings = testing::internal::GetCapturedStderr();
  return o;
}

}  // namespace quell::test
