#pragma once

// Builds one compact JSON line by hand, because the pipe fixes the key
// order, the escapes and the number forms exactly, and a general JSON
// library writes other forms (nlohmann, for one, prints 12.0 as 12).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolve::protocol::detail {

class JsonLineBuilder {
  public:
    JsonLineBuilder& open_object();
    JsonLineBuilder& close_object();
    // Starts a member; the value follows with one of the calls below.
    JsonLineBuilder& key(std::string_view name);

    JsonLineBuilder& string(std::string_view text);
    JsonLineBuilder& unsigned_integer(std::uint64_t value);
    JsonLineBuilder& signed_integer(std::int64_t value);
    // Shortest form that reads back to the same double, always with a
    // fraction or an exponent; null when absent or not finite.
    JsonLineBuilder& number_or_null(std::optional<double> value);
    JsonLineBuilder& null();

    // The line with its one line feed.
    std::string finish() &&;

  private:
    std::string out_;
    // Per open object: whether a member was written (the next needs a comma).
    std::vector<bool> has_members_;
};

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other controls as
// \u00xx in lowercase, everything else as UTF-8 bytes. Text that is not valid
// UTF-8 is written with U+FFFD in place of each bad sequence, so a line never
// carries bytes the reader would refuse.
void append_json_string(std::string& out, std::string_view text);

// The number form of number_or_null, for a finite value.
void append_json_double(std::string& out, double value);

}  // namespace zolve::protocol::detail
