/*
 * Parses a small indented settings format: a top-level "name:" line opens a section, and each
 * indented "key: value" line under it becomes a "section.key" entry that remembers its line
 * number. parse_tunnel_settings then requires tunnel.name, tunnel.mtu, tunnel.ipv4, socks5.address
 * and socks5.port, checks the range or form of each, and reads socks5.udp if it is present. Each
 * error names the line it comes from, or the key that is missing. Keys it does not ask for are
 * accepted and ignored.
 */
#include "zolve/tunnel_stand_in/tunnel_settings.hpp"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace zolve::tunnel_stand_in {

namespace {

// IFNAMSIZ is 16, and one byte of it is the terminating zero.
constexpr std::size_t kMaxInterfaceNameLength = 15;  // IFNAMSIZ less the terminator

// Carriage returns are trimmed too, so files with CRLF line ends parse the same.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

struct Value {
    std::string text;
    // The line number is kept so that later checks can name the line in their errors.
    std::size_t line = 0;
};

// A value without its quotes; a bare value ends at a " #" comment.
std::optional<std::string> unquote(std::string_view value) {
    // A quoted value ends at the first matching quote, with no escapes. "'a b' # note" gives "a
    // b", and "'a' x" is rejected.
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
        const char quote = value.front();
        const auto close = value.find(quote, 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view after = trim(value.substr(close + 1));
        if (!after.empty() && after.front() != '#') {
            return std::nullopt;
        }
        return std::string(value.substr(1, close - 1));
    }
    // Only a space followed by '#' starts a comment, so "eth0 # x" gives "eth0" while "a#b" stays
    // whole.
    const auto comment = value.find(" #");
    return std::string(trim(value.substr(0, comment)));
}

// "section.key" -> value, for every key line of the file.
Result<std::map<std::string, Value>> read_keys(std::string_view text) {
    std::map<std::string, Value> keys;
    std::string section;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line with no newline is still read, after which text becomes empty and the loop
        // ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counting starts at 1 and includes blank and comment lines, so error numbers match the
        // file.
        ++number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Indentation is judged from the untrimmed line, which cannot be empty here because its
        // trimmed form is not.
        const bool indented = raw.front() == ' ' || raw.front() == '\t';
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return fail("line {}: expected \"key: value\" or a section", number);
        }
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view rest = trim(line.substr(colon + 1));
        if (!indented) {
            // A section line may carry only a comment after its colon.
            if (!rest.empty() && rest.front() != '#') {
                return fail("line {}: a top-level line must open a section", number);
            }
            // Sections do not nest: each top-level line replaces the current section. Reopening a
            // section is allowed, but a key repeated under it is caught below.
            section = std::string(key);
            continue;
        }
        if (section.empty()) {
            return fail("line {}: key outside any section", number);
        }
        auto value = unquote(rest);
        if (!value) {
            return fail("line {}: unterminated or trailing text after a quoted value", number);
        }
        const std::string name = section + "." + std::string(key);
        // A key that appears twice, even in separate blocks of one section, is an error, not an
        // override.
        if (!keys.emplace(name, Value{std::move(*value), number}).second) {
            return fail("line {}: {} is given twice", number, name);
        }
    }
    return keys;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, Number low, Number high) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "1500x", " 1500" and "+1500" all fail. A value too large for
    // Number sets an error, and the bounds then apply; for a port, "0" and "70000" both fail.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

bool is_interface_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxInterfaceNameLength || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // This rejects spaces, control bytes, DEL, non-ASCII bytes, '/' and ':'.
        if (byte <= ' ' || byte >= 0x7f || c == '/' || c == ':') {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<TunnelSettings> parse_tunnel_settings(std::string_view text) {
    auto keys = read_keys(text);
    if (!keys) {
        return fail(std::move(keys.error()));
    }
    // The pointer returned points into keys and stays valid while keys lives.
    auto required = [&](const std::string& name) -> Result<const Value*> {
        const auto found = keys->find(name);
        if (found == keys->end()) {
            return fail("{} is missing", name);
        }
        return &found->second;
    };
    TunnelSettings settings;

    auto name = required("tunnel.name");
    if (!name) {
        return fail(std::move(name.error()));
    }
    if (!is_interface_name((*name)->text)) {
        return fail("line {}: tunnel.name is not an interface name (1 to {} visible characters, "
                    "no '/' or ':')",
                    (*name)->line, kMaxInterfaceNameLength);
    }
    settings.name = (*name)->text;

    auto mtu = required("tunnel.mtu");
    if (!mtu) {
        return fail(std::move(mtu.error()));
    }
    const auto mtu_value = parse_number<std::uint32_t>((*mtu)->text, kMinMtu, kMaxMtu);
    if (!mtu_value) {
        return fail("line {}: tunnel.mtu is not a whole number from {} to {}", (*mtu)->line,
                    kMinMtu, kMaxMtu);
    }
    settings.mtu = *mtu_value;

    for (const auto& [key, target] :
         {std::pair{"tunnel.ipv4", &settings.ipv4}, {"socks5.address", &settings.socks_address}}) {
        auto value = required(key);
        if (!value) {
            return fail(std::move(value.error()));
        }
        const auto address = text::parse_ipv4_strict((*value)->text);
        if (!address) {
            return fail("line {}: {} is not a dotted IPv4 address", (*value)->line, key);
        }
        *target = *address;
    }

    auto port = required("socks5.port");
    if (!port) {
        return fail(std::move(port.error()));
    }
    const auto port_value = parse_number<std::uint16_t>((*port)->text, 1, 65535);
    if (!port_value) {
        return fail("line {}: socks5.port is not a port number from 1 to 65535", (*port)->line);
    }
    settings.socks_port = *port_value;

    // socks5.udp is optional; when it is absent, the field keeps the default from TunnelSettings.
    const auto udp = keys->find("socks5.udp");
    if (udp != keys->end()) {
        if (udp->second.text != "udp" && udp->second.text != "tcp") {
            return fail("line {}: socks5.udp is neither 'udp' nor 'tcp'", udp->second.line);
        }
        settings.udp_over_socks_relay = udp->second.text == "udp";
    }
    return settings;
}

Result<TunnelSettings> read_tunnel_settings(const std::filesystem::path& file) {
    // Binary mode keeps any carriage returns as they are, and trim removes them later.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return fail("cannot read {}: {}", file.string(),
                    std::error_code(errno, std::generic_category()).message());
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto settings = parse_tunnel_settings(text.str());
    if (!settings) {
        return fail("{}: {}", file.string(), settings.error());
    }
    return settings;
}

}  // namespace zolve::tunnel_stand_in
