/*
 * Builds the identity the page receives from the machine's facts, without ever failing. The device
 * id comes from the machine id, else the stored install-id, else a random value for this run, and
 * its hash becomes the hwid. The firmware maker and product form the model, and the kernel release
 * gives the os version. The storage key comes from the credential store. parts.sources is
 * dereferenced unconditionally, so it must not be null.
 */
#include <openssl/sha.h>

#include <array>
#include <cctype>

#include "random_hex.hpp"
#include "zolve/base/text.hpp"
#include "zolve/identity/identity.hpp"

namespace zolve::identity {

namespace {

constexpr std::size_t kRandomIdBytes = 32;
constexpr std::size_t kHwidBytes = 16;
constexpr std::string_view kHwidPrefix = "zolve-desktop:";

// The machine id as text, trimmed; nothing when absent, not UTF-8 or blank.
std::optional<std::string> usable_machine_id(const std::optional<std::string>& raw) {
    // Lossy decoding changes any invalid byte, so equality with the input means the id is valid
    // UTF-8.
    if (!raw || text::decode_utf8_lossy(*raw) != *raw) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_unicode(*raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// A firmware text as shown: the line feed that the kernel ends it with goes,
// nothing else is trimmed, bytes that are not UTF-8 become U+FFFD.
std::string firmware_text(const std::optional<std::string>& raw, std::string_view fallback) {
    if (!raw) {
        return std::string(fallback);
    }
    std::string_view text = *raw;
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return text::decode_utf8_lossy(text);
}

std::string device_id(const IdentityInputs& parts) {
    if (auto id = usable_machine_id(parts.sources->machine_id())) {
        return std::move(*id);
    }
    // The trim only tests for emptiness; the stored text is returned as read. read_credential
    // gives back only 64 hexadecimal digits, creating them when needed.
    if (auto stored = read_credential(parts.credentials, kInstallIdEntry, parts.credential_options);
        stored && !text::trim_unicode(*stored).empty()) {
        return std::move(*stored);
    }
    if (parts.credential_options.diagnostics != nullptr) {
        *parts.credential_options.diagnostics
            << "zolve: no machine id or install id available; using a random id for this run\n";
    }
    // Not stored: the next start draws another.
    auto fresh = random_hex(kRandomIdBytes);
    return fresh ? std::move(*fresh) : std::string(kRandomIdBytes * 2, '0');
}

}  // namespace

std::string hwid_of(std::string_view device_id) {
    std::string input(kHwidPrefix);
    input.append(device_id);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // Only the first 16 of the 32 digest bytes are kept, giving 32 hexadecimal digits.
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    return lower_hex(std::span(digest).first(kHwidBytes));
}

// Trace for "6.1.0-18-amd64": the digit runs 6, 1 and 0 are joined by dots, and scanning stops at
// '-' with at equal to 5, giving "6.1.0". "6.1" fails because no dot follows the second run. Runs
// of any length are accepted.
std::optional<std::string> os_version_from_release(std::string_view release) {
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= release.size() || release[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t start = at;
        while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at]))) {
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
    }
    return std::string(release.substr(0, at));
}

Identity compute_identity(const IdentityInputs& parts) {
    Identity identity;
    identity.app_version = parts.app_version;
    identity.hwid = hwid_of(device_id(parts));
    identity.model = firmware_text(parts.sources->system_maker(), kUnknownMaker) + " / " +
                     firmware_text(parts.sources->system_product(), kUnknownProduct);
    identity.os = std::string(kOsName);
    const auto release = parts.sources->kernel_release();
    identity.os_version =
        release ? os_version_from_release(*release).value_or(std::string(kUnknownOsVersion))
                : std::string(kUnknownOsVersion);
    // This runs after device_id's own install-id read. The two store reads happen one after the
    // other, and each may take up to the limit.
    identity.storage_key =
        read_credential(parts.credentials, kStorageKeyEntry, parts.credential_options);
    return identity;
}

}  // namespace zolve::identity
