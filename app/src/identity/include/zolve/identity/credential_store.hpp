#pragma once

// The credential store of the user's session, holding two entries of the
// service `com.zolvevpn.desktop`: `install-id` (the device id where the
// machine has none) and `storage-key` (the key of the page's encrypted
// store). read_credential is the get-or-create rule over it.

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::identity {

inline constexpr std::string_view kCredentialService = "com.zolvevpn.desktop";
inline constexpr std::string_view kInstallIdEntry = "install-id";
inline constexpr std::string_view kStorageKeyEntry = "storage-key";

// How long one read_credential may take, store writes included, before it
// counts as a read failure.
inline constexpr std::chrono::milliseconds kCredentialStoreLimit{10'000};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // The entry's secret text; nothing when the store holds no such entry;
    // an error for every other failure (no store, a locked entry, a refused
    // read). Called off the main thread, one call at a time per
    // read_credential.
    virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
    // Stores `secret` as the entry's text, replacing what it held.
    virtual Result<void> write(std::string_view name, std::string_view secret) = 0;
};

struct CredentialOptions {
    std::chrono::milliseconds limit = kCredentialStoreLimit;
    // Where a failure of the store is reported, one line each.
    std::ostream* diagnostics = &std::cerr;
};

// Whether `text` is exactly 64 ASCII hexadecimal digits, in either case.
bool is_credential_text(std::string_view text);

// The entry's value when it holds 64 hexadecimal digits (unchanged, either
// case). When the entry is missing or holds anything else, a new value of
// 64 lower-case hexadecimal digits from 32 random bytes is stored and given.
// Nothing when the store cannot be read, when the new value cannot be stored,
// or when the store does not answer within the limit. The store is asked on
// a thread of its own, so a store that hangs holds the caller for the limit
// at most (the thread finishes in the background).
std::optional<std::string> read_credential(std::shared_ptr<CredentialStore> store,
                                           std::string_view name,
                                           const CredentialOptions& options = {});

}  // namespace zolve::identity
