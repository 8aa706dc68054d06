/*
 * Runs HTTPS transfers on one curl multi handle owned by a dedicated thread. post and perform wrap
 * an easy handle in a Transfer, and hand_over queues it in Impl::submitted under the mutex and
 * wakes the multi handle. The thread's run loop moves queued transfers into `active`, drives curl,
 * and for each finished handle finish answers the awaiting coroutine through its one-shot sender.
 * A cancelled await sets a shared flag that on_progress turns into an abort. Shutdown sets
 * `stopping`, joins the thread and fails whatever is left.
 */
#include "zolve/transfer/curl_engine.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/start_thread.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transfer/curl_handles.hpp"

namespace zolve::transfer {
namespace {

// The function-local static runs curl_global_init once, even under concurrent starts, and every
// later call returns that first outcome; a failure is never retried.
bool global_init() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

}  // namespace

// One request on its way through the engine; owned by the engine's thread
// once submitted.
struct Transfer {
    CURL* easy = nullptr;
    HttpPost request;
    Slist headers;
    RouteLists route;
    HttpReply reply;
    bool too_large = false;
    bool retried = false;  // a post is sent again at most once
    char error[CURL_ERROR_SIZE] = {};
    // Shared so that the Abandon guard in hand_over can still set it after the Transfer itself has
    // moved to the engine thread or been destroyed.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    std::optional<async::OneShotSender<Result<HttpReply>>> done;
    // Set for a prepared transfer instead of `done`: its owner holds `easy`.
    std::shared_ptr<void> owner;
    std::optional<async::OneShotSender<Result<CURLcode>>> performed;

    // hand_over fills exactly one of `performed` and `done` before queuing, so this answers
    // whichever channel the transfer has.
    void fail_with(std::string message) {
        if (performed) {
            performed->send(fail(std::move(message)));
        } else {
            done->send(fail(std::move(message)));
        }
    }

    // A prepared transfer's handle belongs to its owner; only a handle made by post is cleaned up
    // here.
    ~Transfer() {
        if (easy != nullptr && !owner) {
            curl_easy_cleanup(easy);
        }
    }
};

struct CurlEngine::Impl {
    CURLM* multi = nullptr;
    std::mutex mutex;
    // Shared with callers and guarded by `mutex`; `active` is touched only by the engine thread,
    // and by the destructor once that thread has been joined.
    std::vector<std::unique_ptr<Transfer>> submitted;
    bool stopping = false;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    std::thread thread;

    // `stopping` is set under the lock so hand_over refuses new work; the wakeup cuts short the
    // poll so run sees the flag, and the join must come before `active` is touched because run
    // owns it until then.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        if (thread.joinable()) {
            thread.join();
        }
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(multi, easy);
            transfer->fail_with("the transfer engine was shut down");
        }
        for (auto& transfer : submitted) {
            transfer->fail_with("the transfer engine was shut down");
        }
        active.clear();
        submitted.clear();
        curl_multi_cleanup(multi);
    }

    // With max_reply_bytes 65535, a body of 65000 bytes and a chunk of 600 gives 65600, which is
    // over the limit, so the chunk is dropped and too_large tells finish to report the size rather
    // than curl's write error.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        auto& body = transfer->reply.body;
        if (body.size() + bytes > transfer->request.max_reply_bytes) {
            transfer->too_large = true;
            return 0;  // curl ends the transfer with a write error
        }
        body.insert(body.end(), data, data + bytes);
        return bytes;
    }

    // A non-zero return makes curl abort the transfer at its next progress call, which is how a
    // cancelled await stops it.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->abandoned->load() ? 1 : 0;
    }

    // The route holds only connect_to, so apply_route pins the address, turns off any proxy and
    // refuses lookups. The POST body is not copied by curl: request.body must stay alive, and it
    // does because it lives in the same Transfer as the handle.
    Result<void> configure(Transfer& transfer) {
        CURL* easy = transfer.easy;
        auto& request = transfer.request;
        if (!append_line(transfer.headers, "Content-Type: " + request.content_type) ||
            !append_line(transfer.headers, "Accept: " + request.content_type)) {
            return fail("out of memory");
        }
        ConnectRoute route;
        route.connect_to.emplace(request.address, request.port);
        if (auto applied = apply_route(easy, route, transfer.route); !applied) {
            return applied;
        }
        CURLcode code = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (code == CURLE_OK) {
                code = curl_easy_setopt(easy, option, value);
            }
        };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        set(CURLOPT_PIPEWAIT, 1L);  // share the server's HTTP/2 connection
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request.body.data());
        set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        set(CURLOPT_HTTPHEADER, transfer.headers.get());
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // Left unset, curl keeps its default CA store.
        if (!request.ca_file.empty()) {
            set(CURLOPT_CAINFO, request.ca_file.c_str());
        }
        set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
        set(CURLOPT_WRITEDATA, &transfer);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
        set(CURLOPT_XFERINFODATA, &transfer);
        set(CURLOPT_ERRORBUFFER, transfer.error);
        if (code != CURLE_OK) {
            return fail("curl option refused: {}", curl_easy_strerror(code));
        }
        return ok();
    }

    // A pooled connection can die while idle without curl seeing it: when the
    // default route moves into a tunnel, its next packets meet a reset there.
    // curl sends a request again by itself only when it failed early while
    // receiving, not when a send or an HTTP/2 stream failed, so a post (a DoH
    // query, safe to repeat) that failed in transport on a reused connection
    // goes once more on a new one, within what is left of its time. Never
    // after a time-out, after the caller gave up, or when the transfer made
    // its own connection.
    static bool worth_a_fresh_connection(const Transfer& transfer, CURLcode code) {
        // Only these transport failures qualify; a time-out or any other code falls to the default
        // and is reported as it is.
        switch (code) {
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_GOT_NOTHING:
                break;
            default:
                return false;
        }
        if (transfer.retried || transfer.too_large || transfer.abandoned->load()) {
            return false;
        }
        // Starting at -1 keeps the answer false if the query fails; zero means the transfer ran
        // wholly on a reused connection.
        long connects = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
        return connects == 0;
    }

    // Puts the transfer back on the multi handle on a connection of its own,
    // with the rest of its time and empty reply buffers; false when no time
    // is left or curl refuses.
    bool resend_on_fresh_connection(std::unique_ptr<Transfer>& transfer) {
        CURL* easy = transfer->easy;
        curl_off_t elapsed_us = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &elapsed_us);
        // A timeout of 5000 ms with 3200000 µs already spent gives 5000 - 3200 = 1800 ms for the
        // second attempt.
        const long remaining_ms =
            static_cast<long>(transfer->request.timeout.count()) - elapsed_us / 1000;
        if (remaining_ms <= 0 || curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms) != CURLE_OK) {
            return false;
        }
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            return false;
        }
        // The flags and buffers change only once curl has taken the handle back; on false the
        // caller reports the first failure as it stands.
        transfer->retried = true;
        transfer->reply = HttpReply{};
        transfer->error[0] = '\0';
        active.emplace(easy, std::move(transfer));
        return true;
    }

    void finish(CURL* easy, CURLcode code) {
        auto found = active.find(easy);
        if (found == active.end()) {
            return;
        }
        // The transfer is moved out before the entry is erased, so it survives the erase and can
        // be emplaced again by a resend.
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi, easy);
        // A prepared transfer gets curl's raw code, with no resend and no reply decoding; its
        // caller reads its own buffers.
        if (transfer->performed) {
            transfer->performed->send(code);
            return;
        }
        if (worth_a_fresh_connection(*transfer, code) && resend_on_fresh_connection(transfer)) {
            return;
        }
        // The message prefers the size limit, then the text curl wrote into the error buffer, then
        // the generic description of the code.
        if (code != CURLE_OK) {
            std::string message;
            if (transfer->too_large) {
                message = fmt::format("DoH response larger than {} bytes",
                                      transfer->request.max_reply_bytes);
            } else if (transfer->error[0] != '\0') {
                message = transfer->error;
            } else {
                message = curl_easy_strerror(code);
            }
            transfer->done->send(fail(std::move(message)));
            return;
        }
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer->reply.status);
        long version = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
        transfer->reply.http2 = version == CURL_HTTP_VERSION_2_0;
        char* content_type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr) {
            transfer->reply.content_type = content_type;
        }
        transfer->done->send(std::move(transfer->reply));
    }

    // Each pass takes the queued transfers under the lock and adds them to the multi handle
    // outside it; a handle curl refuses is answered at once instead of being kept.
    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    return;
                }
                incoming.swap(submitted);
            }
            for (auto& transfer : incoming) {
                if (const CURLMcode code = curl_multi_add_handle(multi, transfer->easy);
                    code != CURLM_OK) {
                    transfer->fail_with(fmt::format("curl: {}", curl_multi_strerror(code)));
                    continue;
                }
                CURL* easy = transfer->easy;
                active.emplace(easy, std::move(transfer));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            // Every completion curl has queued is drained before waiting again, so several
            // transfers can finish in one pass.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finish(message->easy_handle, message->data.result);
                }
            }
            // Woken early by a new submission or by shut-down.
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
        }
    }
};

Result<std::shared_ptr<CurlEngine>> CurlEngine::start() {
    if (!global_init()) {
        return fail("curl could not be initialised");
    }
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) {
        return fail("curl could not be initialised");
    }
    // The thread gets a raw pointer; it stays valid because ~Impl joins the thread before the Impl
    // is freed.
    auto thread = start_thread([raw = impl.get()] { raw->run(); });
    if (!thread) {
        return fail("unable to start the transfer thread: {}", thread.error());
    }
    impl->thread = std::move(*thread);
    return std::shared_ptr<CurlEngine>(new CurlEngine(std::move(impl)));
}

CurlEngine::CurlEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CurlEngine::~CurlEngine() = default;

namespace {

// Hands a transfer to the engine's thread and waits for its outcome in
// `slot`. When the waiting coroutine is cancelled, the transfer is told to stop.
template <typename T>
async::Awaitable<Result<T>> hand_over(
    CurlEngine::Impl& impl, std::unique_ptr<Transfer> transfer,
    std::optional<async::OneShotSender<Result<T>>> Transfer::*slot) {
    auto channel = async::oneshot<Result<T>>();
    async::OneShotReceiver<Result<T>> receiver = std::move(channel.second);
    ((*transfer).*slot).emplace(std::move(channel.first));
    // The guard's destructor runs whenever the coroutine frame ends (after the reply, on an early
    // return or when the await is cancelled); once the transfer has finished, setting the flag has
    // no effect.
    struct Abandon {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Abandon() { flag->store(true); }
    } abandon{transfer->abandoned};
    {
        std::lock_guard lock(impl.mutex);
        // Returning here destroys the transfer without sending on its channel; a post's own handle
        // is cleaned up with it, a prepared one stays with its owner.
        if (impl.stopping) {
            co_return fail("the transfer engine was shut down");
        }
        impl.submitted.push_back(std::move(transfer));
    }
    curl_multi_wakeup(impl.multi);
    auto outcome = co_await receiver.receive();
    // An empty outcome means the sender went away without a value.
    if (!outcome) {
        co_return fail("the transfer engine dropped the request");
    }
    co_return std::move(*outcome);
}

}  // namespace

async::Awaitable<Result<HttpReply>> CurlEngine::post(HttpPost request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) {
        co_return fail("curl could not start a transfer");
    }
    if (auto configured = impl_->configure(*transfer); !configured) {
        co_return fail(std::move(configured.error()));
    }
    // The reply comes back through `done`, which finish fills only for posts.
    co_return co_await hand_over(*impl_, std::move(transfer), &Transfer::done);
}

async::Awaitable<Result<CURLcode>> CurlEngine::perform(PreparedTransfer prepared) {
    auto transfer = std::make_unique<Transfer>();
    transfer->easy = prepared.easy;
    transfer->owner = std::move(prepared.owner);
    // The engine's progress callback overrides any the caller set, and its data points at the
    // Transfer, which stays alive in `active` until finish removes it.
    CURLcode code = curl_easy_setopt(transfer->easy, CURLOPT_NOPROGRESS, 0L);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(transfer->easy, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(transfer->easy, CURLOPT_XFERINFODATA, transfer.get());
    }
    if (code != CURLE_OK) {
        co_return fail("curl option refused: {}", curl_easy_strerror(code));
    }
    co_return co_await hand_over(*impl_, std::move(transfer), &Transfer::performed);
}

}  // namespace zolve::transfer
