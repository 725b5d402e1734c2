// printf-style composition into a std::string, for messages whose format is
// always ours (user text goes in as an argument, never as the format).
#pragma once

#include <string>

namespace quell {

[[gnu::format(printf, 1, 2)]] std::string strprintf(const char *fmt, ...);

}  // namespace quell
