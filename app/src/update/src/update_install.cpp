/*
 * Runs one update install. It checks the configuration and then obtains a package, either directly
 * from a given URL and version or through a list of manifests. The package's minisign signature is
 * verified against the configured key, and the package is handed to an installer launched on a
 * blocking thread. Updater::install drives these steps in order and shares its settings and a
 * single hand-over flag through shared pointers, which a call in flight keeps alive; the flag
 * allows at most one successful hand-over per Updater. update_command_rows exposes install as the
 * command update_install, whose optional url and version arguments choose the direct way.
 */
#include "zolve/update/update_install.hpp"

#include <fmt/format.h>

#include <iostream>
#include <mutex>

#include "zolve/base/async/asio_error.hpp"
#include "zolve/base/async/blocking.hpp"
#include "zolve/base/text.hpp"
#include "zolve/update/base64_text.hpp"
#include "zolve/update/manifest.hpp"
#include "zolve/update/minisign.hpp"
#include "zolve/update/semantic_version.hpp"
#include "zolve/update/update_folder.hpp"

#ifndef ZOLVE_UPDATE_URLS
#define ZOLVE_UPDATE_URLS ""
#endif
#ifndef ZOLVE_UPDATER_PUBKEY
#define ZOLVE_UPDATER_PUBKEY ""
#endif

namespace zolve::update {

namespace {

constexpr const char* kNotAvailable = "updates are not available in this build";
constexpr const char* kAlreadyInstalling = "an update is already being installed";

// A verified package, ready for the hand-over.
struct VerifiedPackage {
    // The normalised version text, which also gives the file name the signature must carry.
    std::string version;
    // The base64 signature text as received; it may carry lines beyond the four that
    // signature_lines_only keeps.
    std::string signature;
    // The raw package bytes, already checked against the signature.
    std::string bytes;
};

// One diagnostic line; calls running at once never interleave their lines.
void line(std::ostream& out, std::string_view prefix, std::string_view message) {
    // One mutex serves all streams, so lines to different streams are serialised too. The flush
    // makes each line visible at once.
    static std::mutex writing;
    std::lock_guard lock(writing);
    out << prefix << message << '\n' << std::flush;
}

async::Awaitable<Result<Manifest>> fetch_manifest(const transport::HttpClient& client,
                                                  const UpdaterSettings& settings,
                                                  std::vector<std::string> urls,
                                                  std::ostream& diagnostics) {
    std::vector<std::string> failures;
    // URLs are tried in order and the first valid manifest wins; later URLs are not fetched. Each
    // failure is logged as it happens and also kept for the final message, so two failures A and B
    // give "no update manifest could be fetched: A; B".
    for (std::string& url : urls) {
        auto body =
            co_await download_limited(client, *settings.time, url, settings.manifest_profile);
        std::string message;
        if (body) {
            auto manifest = read_manifest(*body);
            if (manifest) {
                co_return std::move(*manifest);
            }
            message = fmt::format("{} is not a valid update manifest: {}", url, manifest.error());
        } else {
            message = std::move(body.error());
        }
        line(diagnostics, "update manifest: ", message);
        failures.push_back(std::move(message));
    }
    co_return fail("no update manifest could be fetched: {}", fmt::join(failures, "; "));
}

async::Awaitable<Result<VerifiedPackage>> direct_way(const transport::HttpClient& client,
                                                     const UpdaterSettings& settings,
                                                     const SemanticVersion& installed,
                                                     std::string url, std::string page_version) {
    // Leading v's and surrounding whitespace are stripped first, so " v1.7.0 " is compared, named
    // and signed as 1.7.0.
    const std::string version_text = normalise_version_text(page_version);
    auto version = parse_semantic_version(version_text);
    if (!version) {
        co_return fail("{} is not a version: {}", version_text, version.error());
    }
    // Only a strictly newer version passes, and an equal one is refused too. This check runs
    // before any download.
    if (*version <= installed) {
        co_return fail("{} is not newer than the installed {}", version_text,
                       installed.to_string());
    }
    auto bytes = co_await download_limited(client, *settings.time, url, settings.package_profile);
    if (!bytes) {
        co_return fail(std::move(bytes.error()));
    }
    // The signature is expected beside the package, at the same URL with .sig appended. It is
    // fetched only after the package download succeeded.
    const std::string signature_url = url + ".sig";
    auto signature_bytes = co_await download_limited(client, *settings.time, signature_url,
                                                     settings.signature_profile);
    if (!signature_bytes) {
        co_return fail(std::move(signature_bytes.error()));
    }
    if (!is_utf8(*signature_bytes)) {
        co_return fail("{} is not text", signature_url);
    }
    // The signature must also name the file signed_package_name(version_text). A valid signature
    // of another version's package is therefore refused.
    if (auto verified = verify_installer(settings.public_key, *bytes, *signature_bytes,
                                         signed_package_name(version_text));
        !verified) {
        co_return fail(std::move(verified.error()));
    }
    co_return VerifiedPackage{version_text, std::move(*signature_bytes), std::move(*bytes)};
}

async::Awaitable<Result<VerifiedPackage>> manifest_way(const transport::HttpClient& client,
                                                       const UpdaterSettings& settings,
                                                       const SemanticVersion& installed,
                                                       std::vector<std::string> urls,
                                                       std::ostream& diagnostics) {
    auto manifest = co_await fetch_manifest(client, settings, std::move(urls), diagnostics);
    if (!manifest) {
        co_return fail(std::move(manifest.error()));
    }
    // select_platform gives nothing both when the manifest has no entry for this platform and when
    // its version is not strictly newer; both cases produce the same message.
    auto offered = select_platform(*manifest, installed);
    if (!offered) {
        co_return fail("there is no newer version to install");
    }
    auto bytes =
        co_await download_limited(client, *settings.time, offered->url, settings.package_profile);
    if (!bytes) {
        co_return fail(std::move(bytes.error()));
    }
    // On this way the signature comes from the manifest itself rather than from a separate
    // download.
    if (auto verified = verify_installer(settings.public_key, *bytes, offered->signature,
                                         signed_package_name(offered->version));
        !verified) {
        co_return fail(std::move(verified.error()));
    }
    co_return VerifiedPackage{offered->version, offered->signature, std::move(*bytes)};
}

// Releases the hand-over claim unless the hand-over succeeded.
struct ClaimRelease {
    std::atomic<bool>* claim;
    bool keep = false;
    ~ClaimRelease() {
        if (!keep) {
            claim->store(false);
        }
    }
};

}  // namespace

std::string_view built_in_manifest_urls() {
    return ZOLVE_UPDATE_URLS;
}

std::string_view built_in_public_key() {
    return ZOLVE_UPDATER_PUBKEY;
}

std::vector<std::string> split_manifest_urls(std::string_view text) {
    std::vector<std::string> urls;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text::trim_unicode(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) {
            urls.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            return urls;
        }
        start = comma + 1;
    }
}

Updater::Updater(UpdaterSettings settings)
    : settings_(std::make_shared<UpdaterSettings>(std::move(settings))) {
    // An empty folder means the default under the user's cache folder. The launch settings get the
    // same folder, so the installer and the clean-up use one place.
    if (settings_->updates_folder.empty()) {
        settings_->updates_folder = default_updates_folder();
    }
    settings_->launch.updates_folder = settings_->updates_folder;
    // When no starter is given, pkexec_starter() supplies one.
    if (!settings_->launch.starter) {
        settings_->launch.starter = pkexec_starter();
    }
}

async::Awaitable<Result<void>> Updater::install(transport::HttpClient client,
                                                std::optional<std::string> url,
                                                std::optional<std::string> version) const {
    // A copy of the settings stays with this call, whatever happens to the
    // Updater meanwhile.
    const std::shared_ptr<UpdaterSettings> settings = settings_;
    const std::shared_ptr<std::atomic<bool>> handing_over = handing_over_;
    // Diagnostics go to std::cerr when the settings name no stream.
    std::ostream& diagnostics = settings->diagnostics ? *settings->diagnostics : std::cerr;

    // 1. Configuration.
    const std::string_view key_text = text::trim_unicode(settings->public_key);
    // A key that does not parse logs its own error and then the generic disabled message below, so
    // two lines appear.
    bool key_usable = !key_text.empty();
    if (key_usable) {
        if (auto key = parse_update_key(key_text); !key) {
            line(diagnostics, "updater disabled: ", key.error());
            key_usable = false;
        }
    }
    std::vector<std::string> urls = split_manifest_urls(settings->manifest_urls);
    if (!key_usable || urls.empty()) {
        line(diagnostics,
             "updater disabled: ", "this build has no ZOLVE_UPDATE_URLS / ZOLVE_UPDATER_PUBKEY");
        co_return fail(kNotAvailable);
    }
    // 2. Installed version.
    auto installed = parse_semantic_version(settings->installed_version);
    if (!installed) {
        co_return fail("the app version is not semver: {}", installed.error());
    }
    // 3. Clean-up of update folders a day old.
    if (auto folder = UpdatesFolder::open(settings->updates_folder)) {
        folder->remove_old_update_folders();
    }
    // 4-6. The direct way, or the manifest way.
    Result<VerifiedPackage> package = fail("");
    // The direct way needs both url and version. With only one of them, the manifest way is used
    // and the given value is ignored.
    if (url && version) {
        package = co_await direct_way(client, *settings, *installed, std::move(*url),
                                      std::move(*version));
    } else {
        package =
            co_await manifest_way(client, *settings, *installed, std::move(urls), diagnostics);
    }
    // 7.
    if (!package) {
        line(diagnostics, "update refused: ", package.error());
        co_return fail(std::move(package.error()));
    }
    // 8. One hand-over only, and none once the program is quitting.
    const bool quitting = settings->quit.quit_started && settings->quit.quit_started();
    // exchange returns the old value, so only the first call to reach this point sets the claim.
    // Any later call, and any call once quitting has started, is refused with the same message. A
    // quit_started callback that is not set counts as not quitting.
    if (quitting || handing_over->exchange(true)) {
        line(diagnostics, "update could not start: ", kAlreadyInstalling);
        co_return fail(kAlreadyInstalling);
    }
    ClaimRelease release{handing_over.get()};
    // The lambda runs on a blocking thread and holds its own references to the settings and the
    // package through shared pointers, which also keeps it copyable.
    auto launch = [settings, verified = std::make_shared<VerifiedPackage>(std::move(*package))] {
        // Only the four signature lines reach the installer, whatever extra lines the verified
        // text carried.
        auto signature = signature_lines_only(verified->signature);
        if (!signature) {
            return Result<void>(fail(std::move(signature.error())));
        }
        return launch_installer(settings->launch, verified->version, *signature, verified->bytes);
    };
    Result<void> launched = fail("");
    try {
        // Cancellation surfaces as a system_error, and rethrow_if_cancelled lets it propagate. Any
        // other exception becomes a failure result. In every such path ClaimRelease frees the
        // claim.
        launched = co_await async::spawn_blocking(std::move(launch));
    } catch (const boost::system::system_error& error) {
        async::rethrow_if_cancelled(error.code());
        co_return fail("the installer task failed: {}", error.what());
    } catch (const std::exception& error) {
        co_return fail("the installer task failed: {}", error.what());
    }
    if (!launched) {
        line(diagnostics, "update could not start: ", launched.error());
        co_return fail(std::move(launched.error()));
    }
    // 9.
    release.keep = true;
    if (settings->quit.request_quit) {
        settings->quit.request_quit();
    }
    co_return ok();
}

namespace {

async::Awaitable<commands::InvokeReply> run_update_install(std::shared_ptr<const Updater> updater,
                                                           commands::CommandInput input) {
    // Each argument error is returned as an error reply before any work starts.
    auto client = commands::state_argument<transport::HttpClient>(input, "client");
    if (!client) {
        co_return commands::InvokeReply::error_text(client.error());
    }
    auto url = input.args.optional_string("url");
    if (!url) {
        co_return commands::InvokeReply::error_text(url.error());
    }
    auto version = input.args.optional_string("version");
    if (!version) {
        co_return commands::InvokeReply::error_text(version.error());
    }
    // Absent url or version arguments pass as empty optionals, which selects the manifest way.
    auto installed = co_await updater->install(**client, std::move(*url), std::move(*version));
    if (!installed) {
        co_return commands::InvokeReply::error_text(installed.error());
    }
    // Success carries no value, so the reply is null.
    co_return commands::InvokeReply::null();
}

}  // namespace

std::vector<commands::CommandRow> update_command_rows(std::shared_ptr<const Updater> updater) {
    std::vector<commands::CommandRow> rows;
    // Each call of the command runs run_update_install with the shared Updater captured here, so
    // the row keeps that Updater alive.
    rows.push_back({"update_install", commands::TaskBody([updater](commands::CommandInput input) {
                        return run_update_install(updater, std::move(input));
                    })});
    return rows;
}

}  // namespace zolve::update
