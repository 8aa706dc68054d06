#pragma once

// Shell commands of the tests that set up links and routes in their own
// namespace (ip, nft), and read them back.

#include <string>

namespace zolve::testing {

// Whether the command succeeded; its output is discarded.
bool sh(const std::string& command);

// The command's standard output.
std::string output_of(const std::string& command);

}  // namespace zolve::testing
