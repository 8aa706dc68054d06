#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/transport/http_client.hpp"

namespace zolve::update {

// The limits of one download. `stall` is the longest time without progress:
// until the response head, then between two body pieces. `total` bounds the
// whole request. A body may be exactly `limit` bytes long.
struct DownloadProfile {
    time::Duration stall;
    std::optional<time::Duration> total;
    std::size_t limit = 0;
};

inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
inline constexpr std::size_t kPackageLimit = std::size_t{300} << 20;
inline constexpr std::size_t kSignatureLimit = std::size_t{64} << 10;

inline const DownloadProfile kManifestProfile{std::chrono::seconds(20), std::chrono::seconds(20),
                                              kManifestLimit};
inline const DownloadProfile kPackageProfile{std::chrono::seconds(60), std::nullopt, kPackageLimit};
inline const DownloadProfile kSignatureProfile{std::chrono::seconds(20), std::chrono::seconds(20),
                                               kSignatureLimit};

// GETs `url` (an https URL; the text is the label of every message) and
// returns its body, or the message: "{url} stalled for {N}s", "could not
// reach {url}: {cause}", "{url} answered {status} {reason}", "download from
// {url} failed: {cause}", "{url} is larger than the {limit} byte limit", or
// the client's refusal of the URL. The stall watchdog runs on `time`.
async::Awaitable<Result<std::string>> download_limited(const transport::HttpClient& client,
                                                       time::TimeSource& time, std::string url,
                                                       DownloadProfile profile);

// "20s", "0.25s": a duration as the messages write it.
std::string seconds_text(time::Duration span);

// The standard reason phrase of an HTTP status, or "" for an unknown one.
std::string_view reason_phrase(long status);

}  // namespace zolve::update
