// Feeds arbitrary child output, cut into pieces of arbitrary sizes, through
// the line splitter and the cleaning of each line. Besides crashes it stops on
// broken promises: no line is longer than the limit or holds a line feed, the
// pieces do not change the lines, and a cleaned line is valid UTF-8 without
// the engine's upstream name.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/text.hpp"
#include "zolve/service/linux/children/output_lines.hpp"

namespace {

using namespace zolve::platform_linux;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "output_line_fuzz: %s\n", promise);
    std::abort();
}

std::vector<std::string> split(std::string_view bytes, std::size_t piece) {
    OutputLineSplitter splitter;
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t take = std::min(piece, bytes.size());
        for (auto& line : splitter.feed(bytes.substr(0, take))) {
            lines.push_back(std::move(line));
        }
        bytes.remove_prefix(take);
    }
    if (auto last = splitter.finish()) {
        lines.push_back(std::move(*last));
    }
    return lines;
}

bool names_the_upstream(std::string_view line) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("xray") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto lines = split(bytes, piece);
    if (lines != split(bytes, bytes.size() + 1)) {
        broken("the pieces changed the lines");
    }
    for (const std::string& raw : lines) {
        if (raw.size() > OutputLineSplitter::kMaxLineBytes || raw.find('\n') != std::string::npos) {
            broken("a line is too long or holds a line feed");
        }
        const std::string clean = clean_output_line(raw);
        if (zolve::text::decode_utf8_lossy(clean) != clean) {
            broken("a cleaned line is not valid UTF-8");
        }
        if (names_the_upstream(clean)) {
            broken("a cleaned line still names the upstream engine");
        }
        (void)is_access_line(clean);
    }
    return 0;
}
