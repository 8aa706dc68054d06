#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/commands/command_table.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/update/download_limited.hpp"
#include "zolve/update/launch_installer.hpp"

namespace zolve::update {

// The build's settings (ZOLVE_UPDATE_URLS, ZOLVE_UPDATER_PUBKEY), empty when
// the build was given none.
std::string_view built_in_manifest_urls();
std::string_view built_in_public_key();

// The manifest URLs of a ZOLVE_UPDATE_URLS text: split at commas, each item
// trimmed, empty items dropped, order kept.
std::vector<std::string> split_manifest_urls(std::string_view text);

// How the quit sequence is reached: started once by request_quit, and whether
// it has begun (the shell's quit sequence owns both).
struct QuitControl {
    std::function<void()> request_quit;
    std::function<bool()> quit_started;  // empty: never
};

struct UpdaterSettings {
    std::string manifest_urls = std::string(built_in_manifest_urls());
    std::string public_key = std::string(built_in_public_key());
    std::string installed_version;         // the application's version
    std::filesystem::path updates_folder;  // empty: default_updates_folder()
    std::shared_ptr<time::TimeSource> time = time::real_time();
    DownloadProfile manifest_profile = kManifestProfile;
    DownloadProfile package_profile = kPackageProfile;
    DownloadProfile signature_profile = kSignatureProfile;
    LaunchOptions launch;  // its folder is `updates_folder`; its starter: pkexec_starter()
    QuitControl quit;
    std::ostream* diagnostics = nullptr;  // null: standard error
};

// The update_install command: downloads a newer package (from the page's URL
// and version, or from the update manifest), verifies its signature and
// signed name against the built-in key, writes and reads it back, hands it to
// the privileged install and then requests the quit sequence. Calls may run
// at once; only the first to reach the hand-over hands over, the others are
// refused with "an update is already being installed".
class Updater {
  public:
    explicit Updater(UpdaterSettings settings);

    async::Awaitable<Result<void>> install(transport::HttpClient client,
                                           std::optional<std::string> url,
                                           std::optional<std::string> version) const;

    const UpdaterSettings& settings() const { return *settings_; }

  private:
    std::shared_ptr<UpdaterSettings> settings_;
    std::shared_ptr<std::atomic<bool>> handing_over_ = std::make_shared<std::atomic<bool>>(false);
};

// The dispatcher row `update_install` (a task): state argument `client`, page
// arguments `url` and `version` (strings, absent or null); null on success.
std::vector<commands::CommandRow> update_command_rows(std::shared_ptr<const Updater> updater);

}  // namespace zolve::update
