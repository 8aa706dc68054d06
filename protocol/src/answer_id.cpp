#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "zolve/protocol/line_parser.hpp"

namespace zolve::protocol {

namespace {

using Json = nlohmann::json;

// Looks only for the root object's `id`, without building a tree. Unlike the
// strict reader it lets duplicate keys and any depth pass, because a line can
// be invalid for those reasons and still name the request it meant.
class RootIdFinder {
  public:
    bool null() { return value(false, 0); }
    bool boolean(bool) { return value(false, 0); }
    bool number_integer(Json::number_integer_t v) {
        return value(v >= 0, static_cast<std::uint64_t>(v));
    }
    bool number_unsigned(Json::number_unsigned_t v) { return value(true, v); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(false, 0); }
    bool string(Json::string_t&) { return value(false, 0); }
    bool binary(Json::binary_t&) { return value(false, 0); }

    bool start_object(std::size_t) {
        if (depth_ == 0) root_is_object_ = true;
        value(false, 0);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        value(false, 0);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(Json::string_t& name) {
        awaiting_id_ = depth_ == 1 && name == "id";
        if (awaiting_id_) ++id_keys_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::uint64_t id() const { return root_is_object_ && id_keys_ == 1 && id_ok_ ? id_ : 0; }

  private:
    bool value(bool non_negative_integer, std::uint64_t number) {
        if (awaiting_id_) {
            id_ok_ = non_negative_integer;
            id_ = number;
            awaiting_id_ = false;
        }
        return true;
    }

    std::size_t depth_ = 0;
    bool root_is_object_ = false;
    bool awaiting_id_ = false;
    int id_keys_ = 0;
    bool id_ok_ = false;
    std::uint64_t id_ = 0;
};

}  // namespace

std::uint64_t answer_id_of(std::string_view text) {
    // The parser would end the text at a NUL byte; a line holding one is not
    // a JSON object, whatever comes before it.
    if (text.find('\0') != std::string_view::npos) return 0;
    RootIdFinder finder;
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &finder)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    return finder.id();
}

}  // namespace zolve::protocol
