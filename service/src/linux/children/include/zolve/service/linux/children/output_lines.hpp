#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolve::platform_linux {

// Cuts a child's output stream into lines as bytes arrive. A line keeps at most
// kMaxLineBytes; the rest of it, up to the line feed, is dropped.
class OutputLineSplitter {
  public:
    static constexpr std::size_t kMaxLineBytes = 4096;

    // The raw lines (without the line feed) that `bytes` completes.
    std::vector<std::string> feed(std::string_view bytes);
    // At the end of the stream: the bytes after the last line feed, if any.
    std::optional<std::string> finish();

  private:
    std::string current_;
    bool has_bytes_ = false;
};

// A raw line as it is logged and kept: one trailing carriage return removed,
// decoded as lossy UTF-8, the engine's upstream name masked.
std::string clean_output_line(std::string_view raw);

// Every "xray" (any ASCII case, left to right) replaced by "core".
std::string mask_engine_name(std::string_view line);

// The engine's per-connection access lines, kept out of the log.
bool is_access_line(std::string_view line);

}  // namespace zolve::platform_linux
