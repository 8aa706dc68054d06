#pragma once

// One exchange with curl: the response read within its body limit, or streamed to a sink.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http_connect_route.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transfer/curl_handles.hpp"
#include "zolve/transport/http_client.hpp"

namespace zolve::transport::detail {

bool is_redirect(long status);

// The last Location header, or null.
const std::string* location_of(const HeaderList& headers);

// The caller's sink and body source of a streamed request, shared with the
// engine's thread. The awaiting side closes it when it ends, after which
// neither is called again: both may point into the caller's frame.
struct StreamState {
    std::mutex mutex;
    bool open = true;
    ResponseSink sink;
    std::optional<BodySource> source;
    bool stopped = false;  // the sink answered stop

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }

    // Runs `call` under the lock while open; false when closed.
    template <typename F>
    bool with_open(F&& call) {
        std::lock_guard lock(mutex);
        if (!open) {
            return false;
        }
        call();
        return true;
    }
};

struct CloseOnExit {
    std::shared_ptr<StreamState> stream;
    ~CloseOnExit() {
        if (stream) {
            stream->close();
        }
    }
};

// One request-response exchange with curl; kept alive by the engine until
// curl has let go of it.
struct Exchange {
    CURL* easy = curl_easy_init();
    transfer::Slist headers;
    transfer::RouteLists route_lists;
    std::string method;
    std::string url;
    std::string body;
    SourceBinding source;
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
    bool body_too_large = false;
    ReceivedResponse response;
    // Set for a streamed request: the body goes to its sink, not `response`.
    std::shared_ptr<StreamState> stream;
    bool head_delivered = false;
    bool redirect_hop = false;  // a followed redirect: its body is dropped
    char error[CURL_ERROR_SIZE] = {};

    ~Exchange() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }

    // The cause of a failure when the body passed its limit, else nothing.
    std::optional<std::string> body_limit_cause(CURLcode code) const;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    // Shows the final head to the sink once; a followed redirect's head is
    // kept back. False when the transfer must stop.
    bool deliver_head(long status);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
    bool stream_piece(std::string_view piece);
    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user);
};

}  // namespace zolve::transport::detail
