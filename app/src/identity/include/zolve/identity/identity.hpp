#pragma once

// The identity object the page receives before its own scripts run: which
// device it runs on, and the key of its encrypted local store.

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zolve/identity/credential_store.hpp"
#include "zolve/identity/identity_sources.hpp"

namespace zolve::identity {

inline constexpr std::string_view kOsName = "Linux";
inline constexpr std::string_view kUnknownOsVersion = "Unknown";
inline constexpr std::string_view kUnknownMaker = "Unknown";
inline constexpr std::string_view kUnknownProduct = "PC";
// The page's global that receives the identity object.
inline constexpr std::string_view kIdentityGlobal = "__ZOLVE_DESKTOP__";

struct Identity {
    std::string hwid;                        // 32 lower-case hexadecimal digits
    std::string model;                       // maker " / " product
    std::string os;                          // "Linux"
    std::string os_version;                  // major.minor.patch of the kernel, or "Unknown"
    std::optional<std::string> storage_key;  // 64 hexadecimal digits; null without a store
    std::string app_version;

    friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentityInputs {
    std::string app_version;
    IdentitySources* sources = nullptr;
    std::shared_ptr<CredentialStore> credentials;
    CredentialOptions credential_options;
};

// Never fails: a missing machine id falls back to the store's `install-id`,
// then to a random id for this run (with one line on the diagnostics);
// unreadable firmware texts become "Unknown" and "PC"; no store gives no key.
Identity compute_identity(const IdentityInputs& parts);

// The device id's hash as the page sees it: the first 16 bytes of
// SHA-256("zolve-desktop:" + device_id), in lower-case hexadecimal.
std::string hwid_of(std::string_view device_id);

// The leading major.minor.patch of a kernel release ("6.1.0-18-amd64" gives
// "6.1.0"); nothing when it does not start with three dotted numbers.
std::optional<std::string> os_version_from_release(std::string_view release);

// The object as compact JSON, keys in the order hwid, model, os, osVersion,
// storageKey, appVersion; every character outside ASCII escaped, so the text
// is also a valid script expression.
std::string identity_json(const Identity& identity);

// A script for the main window's top frame, run before the page's scripts at
// every load: it sets window.__ZOLVE_DESKTOP__ to the identity object in the
// top frame of an internal origin only (not in sub-frames, not on any other
// origin).
std::string identity_script(const Identity& identity);

}  // namespace zolve::identity
