/*
 * Carries UDP datagrams from local sources through a SOCKS5 server, keeping one UDP association
 * per source endpoint. carry() looks up or creates the source's Association under mutex_, wraps
 * each datagram in the SOCKS5 UDP header, and either sends it on the association's datagram socket
 * or queues it until that socket exists. Each new association runs on its own detached thread in
 * run_association, which makes the UDP ASSOCIATE, flushes the queue, and turns relayed answers
 * into IPv4 UDP packets written to the adapter until the association ends. Every ending path
 * removes the map entry through forget, which leaves a newer association for the same source in
 * place.
 */
#include "zolve/tunnel_stand_in/udp_relay.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "zolve/tunnel_stand_in/log.hpp"
#include "zolve/tunnel_stand_in/socks5_client.hpp"
#include "zolve/tunnel_stand_in/socks5_messages.hpp"

namespace zolve::tunnel_stand_in {

namespace {

// Datagrams kept while the association is being made; later ones are dropped,
// as a congested link would.
constexpr std::size_t kMaxWaitingDatagrams = 64;
// Size of the receive buffer in run_association; no UDP datagram is longer, so recv never cuts one
// short.
constexpr std::size_t kMaxDatagramSize = 65535;
// Each poll in run_association waits at most this long, so the ended flag and the idle limit are
// checked even when no traffic arrives.
constexpr int kPollIntervalMs = 500;

}  // namespace

// Per-source state shared by carry() and the association's thread: mutex guards socks and waiting,
// while last_used and ended are atomics read without it.
struct UdpRelay::Association {
    explicit Association(Endpoint source) : client(source) {}

    const Endpoint client;
    std::mutex mutex;
    std::optional<UdpAssociation> socks;            // set once the association is made
    std::deque<std::vector<std::uint8_t>> waiting;  // wrapped datagrams
    // steady_clock ticks since its epoch at the last datagram in either direction, stored as a raw
    // count so it can be an atomic read by eviction and by the idle check.
    std::atomic<std::chrono::steady_clock::rep> last_used{0};
    // Set when a new source took its place: its thread ends at its next look.
    std::atomic<bool> ended{false};

    void touch() {
        last_used.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
    }
};

UdpRelay::UdpRelay(UdpRelaySettings settings) : settings_(settings) {}

// Never waits on the SOCKS server: the association is made on the new thread, and datagrams queue
// in waiting meanwhile.
void UdpRelay::carry(const UdpDatagram& datagram) {
    std::shared_ptr<Association> association;
    bool is_new = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = associations_.find(datagram.source);
        if (found != associations_.end()) {
            association = found->second;
        } else {
            // A new source at the limit evicts the least recently used association first, so the
            // map holds at most max_associations entries.
            if (associations_.size() >= settings_.max_associations) {
                end_least_recently_used_locked();
            }
            // Evicted threads stay counted in threads_ until they notice ended, so the cap is
            // twice the association limit; past it the datagram is dropped. With max_associations
            // of 0 every new source is dropped here.
            if (threads_.load() >= 2 * settings_.max_associations) {
                return;  // lost, as on a congested link; the sender tries again
            }
            association = std::make_shared<Association>(datagram.source);
            associations_.emplace(datagram.source, association);
            // Counted before the thread exists so concurrent carry() calls see it;
            // run_association's Counted gives it back, or the catch below does if the thread never
            // starts.
            threads_.fetch_add(1);
            is_new = true;
        }
    }
    // Touched before the thread starts, so its first idle check measures from this datagram.
    association->touch();
    std::vector<std::uint8_t> wrapped = socks5_udp_wrap(datagram.destination, datagram.payload);
    {
        std::lock_guard lock(association->mutex);
        // Once socks is set the datagram goes straight out; MSG_NOSIGNAL keeps a closed socket
        // from raising SIGPIPE.
        if (association->socks) {
            // Dropped when the relay's buffer is full: UDP promises nothing more.
            (void)!::send(association->socks->datagrams.get(), wrapped.data(), wrapped.size(),
                          MSG_NOSIGNAL);
        } else if (association->waiting.size() < kMaxWaitingDatagrams) {
            // Up to kMaxWaitingDatagrams wait here; the 65th and later are dropped.
            // run_association sends them in order under this same mutex, so no later datagram
            // overtakes them.
            association->waiting.push_back(std::move(wrapped));
        }
    }
    if (is_new) {
        try {
            // The thread captures its own shared_ptr, so the Association outlives its removal from
            // the map until the thread returns.
            std::thread([this, association] { run_association(association); }).detach();
        } catch (const std::system_error& error) {
            log_line("udp {}: cannot start a thread: {}", datagram.source.to_string(),
                     error.what());
            threads_.fetch_sub(1);
            // Removes the entry only if it is still this association, so an eviction and
            // replacement in between is not undone.
            forget(datagram.source, association.get());
        }
    }
}

// Body of one association's thread: makes the association, flushes queued datagrams, then relays
// answers until the association is ended, the control connection shows any event, poll fails, or
// the source has been idle for idle_timeout.
void UdpRelay::run_association(const std::shared_ptr<Association>& association) {
    // Gives back the count taken in carry() on every return, including the early one after a
    // failed associate.
    struct Counted {
        std::atomic<std::size_t>& threads;
        ~Counted() { threads.fetch_sub(1); }
    } counted{threads_};
    // Runs without any lock, so datagrams arriving meanwhile are queued in waiting.
    auto made = socks5_udp_associate(settings_.socks_server, settings_.associate_timeout);
    if (!made) {
        log_line("udp {}: UDP ASSOCIATE with {} failed: {}", association->client.to_string(),
                 settings_.socks_server.to_string(), made.error());
        forget(association->client, association.get());
        return;
    }
    // The raw descriptors are read before *made is moved into socks, which then holds them for the
    // rest of the loop.
    const int control = made->control.get();
    const int datagrams = made->datagrams.get();
    {
        std::lock_guard lock(association->mutex);
        // Setting socks and draining waiting under one lock means carry() either queues before the
        // flush or sends after it, keeping datagram order.
        association->socks = std::move(*made);
        for (const auto& wrapped : association->waiting) {
            (void)!::send(datagrams, wrapped.data(), wrapped.size(), MSG_NOSIGNAL);
        }
        association->waiting.clear();
    }
    std::vector<std::uint8_t> buffer(kMaxDatagramSize);
    const auto idle_limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings_.idle_timeout);
    // ended is set by eviction under the relay's mutex_ and checked once per pass, so an evicted
    // thread stops after at most one more poll and pass.
    while (!association->ended.load()) {
        std::array<pollfd, 2> entries{{{datagrams, POLLIN, 0}, {control, POLLIN, 0}}};
        const int ready = ::poll(entries.data(), entries.size(), kPollIntervalMs);
        // On EINTR the revents stay zero, so only the idle check runs in this pass.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The server says nothing on the control connection: anything
            // readable there is its end.
            break;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            const ssize_t got = ::recv(datagrams, buffer.data(), buffer.size(), 0);
            // Empty or failed receives are ignored; only a received datagram counts as use.
            if (got > 0) {
                association->touch();
                const auto relayed = socks5_udp_unwrap(
                    std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(got)));
                // Answers that the unwrap refuses, such as fragmented ones or those with a
                // domain-name address, are dropped.
                if (relayed) {
                    // The packet's source is the remote endpoint the SOCKS server names and its
                    // destination the local client, so the answer looks as if it came straight
                    // from the remote.
                    const auto packet =
                        build_udp_packet(relayed->source, association->client, relayed->payload);
                    (void)!::write(settings_.adapter, packet.data(), packet.size());
                }
            }
        }
        // Rebuilds the time_point from the raw count stored by touch(); both sides use
        // steady_clock's own duration, so no unit conversion is needed.
        const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
            association->last_used.load(std::memory_order_relaxed)));
        // Example: with an idle_timeout of 30 s and no datagram either way, the first pass at or
        // after 30 s past the last touch ends the association.
        if (std::chrono::steady_clock::now() - last >= idle_limit) {
            break;
        }
    }
    // Same guarded removal as in carry(): if this association was evicted and its source came
    // back, the newer entry stays.
    forget(association->client, association.get());
}

// Caller holds mutex_. A linear scan finds the smallest last_used; among ties the first one found
// is chosen, and an empty map ends nothing.
void UdpRelay::end_least_recently_used_locked() {
    auto oldest = associations_.begin();
    for (auto it = associations_.begin(); it != associations_.end(); ++it) {
        if (it->second->last_used.load(std::memory_order_relaxed) <
            oldest->second->last_used.load(std::memory_order_relaxed)) {
            oldest = it;
        }
    }
    if (oldest != associations_.end()) {
        // The thread is not joined: it sees ended on its next pass, and its own forget later finds
        // a different entry or none and does nothing.
        oldest->second->ended.store(true);
        associations_.erase(oldest);
    }
}

void UdpRelay::forget(const Endpoint& client, const Association* association) {
    // Declared outside the lock, so if this is the last reference the Association is destroyed
    // after mutex_ is released.
    std::shared_ptr<Association> dropped;
    {
        std::lock_guard lock(mutex_);
        const auto found = associations_.find(client);
        if (found != associations_.end() && found->second.get() == association) {
            dropped = std::move(found->second);
            associations_.erase(found);
        }
    }
}

}  // namespace zolve::tunnel_stand_in
