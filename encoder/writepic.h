// Reconstructed picture output as three raw component files.
#pragma once

#include <string>

namespace quell::enc {

struct Encoder;
struct FrameStore;

// Writes the active area of `frame` to fname + ".Y", ".U", ".V"; a name
// starting with '-' writes nothing.
void writeframe(const Encoder &e, const std::string &fname, const FrameStore &frame);

}  // namespace quell::enc
