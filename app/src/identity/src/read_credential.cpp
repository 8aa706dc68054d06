#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "random_hex.hpp"
#include "zolve/identity/credential_store.hpp"

namespace zolve::identity {

namespace {

constexpr std::size_t kCredentialBytes = 32;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The get-or-create rule itself, on the store's thread. The replacement is
// drawn beforehand by the caller, so this thread keeps no state of the
// random generator that could still be torn down when the program ends.
Result<std::string> get_or_create(CredentialStore& store, std::string_view name,
                                  std::optional<std::string> fresh) {
    auto stored = store.read(name);
    if (!stored) {
        return fail("cannot read {}: {}", name, stored.error());
    }
    if (*stored && is_credential_text(**stored)) {
        return std::move(**stored);
    }
    if (!fresh) {
        return fail("cannot draw a new {}: the random generator failed", name);
    }
    if (auto written = store.write(name, *fresh); !written) {
        return fail("cannot store a new {}: {}", name, written.error());
    }
    return std::move(*fresh);
}

}  // namespace

bool is_credential_text(std::string_view text) {
    return text.size() == kCredentialBytes * 2 && std::ranges::all_of(text, is_hex_digit);
}

std::optional<std::string> read_credential(std::shared_ptr<CredentialStore> store,
                                           std::string_view name,
                                           const CredentialOptions& options) {
    const auto report = [&](std::string_view why) {
        if (options.diagnostics != nullptr) {
            *options.diagnostics << "credential store: " << why << '\n';
        }
    };
    if (!store) {
        report(fmt::format("cannot read {}: there is no credential store", name));
        return std::nullopt;
    }
    // The store may sit behind a bus whose peer never answers; the thread
    // keeps the store and the name alive until it ends, whenever that is.
    std::promise<Result<std::string>> promise;
    std::future<Result<std::string>> answer = promise.get_future();
    try {
        std::thread([store, name = std::string(name), fresh = random_hex(kCredentialBytes),
                     promise = std::move(promise)]() mutable {
            promise.set_value(get_or_create(*store, name, std::move(fresh)));
        }).detach();
    } catch (const std::system_error& error) {
        report(fmt::format("cannot read {}: no thread for the store: {}", name, error.what()));
        return std::nullopt;
    }
    if (answer.wait_for(options.limit) != std::future_status::ready) {
        report(fmt::format("cannot read {}: the store did not answer within {} ms", name,
                           options.limit.count()));
        return std::nullopt;
    }
    Result<std::string> value = answer.get();
    if (!value) {
        report(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

}  // namespace zolve::identity
