#pragma once

#include <curl/curl.h>

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/transfer/curl_handles.hpp"

namespace zolve::transfer {

// A host name with the addresses our resolver found for it, at the port curl
// will dial: curl takes these instead of asking the system resolver. An IP
// literal is pinned to itself: curl passes literals through its resolver too.
struct PinnedHost {
    std::string host;  // exactly as the URL that curl reads writes it
    std::uint16_t port = 0;
    std::vector<boost::asio::ip::address> addresses;
};

// Where one transfer connects. Everything curl could look up is given as an
// address here, so no name ever reaches the system resolver: every name curl
// will dial is pinned, or is an IP literal.
struct ConnectRoute {
    std::vector<PinnedHost> pinned;
    // Connect to this address and port whatever the URL's host (which stays
    // the TLS name); for servers reached at a fixed address.
    std::optional<std::pair<boost::asio::ip::address, std::uint16_t>> connect_to;
    // "scheme://[user[:password]@]host:port" with scheme and port always
    // written out; empty: no proxy.
    std::string proxy_url;
    // The source address curl binds to (CURLOPT_INTERFACE "host!address",
    // which the caller sets): curl looks it up as well.
    std::optional<boost::asio::ip::address> local_address;
};

// The curl lists a route needs, owned beside the easy handle for as long as
// curl may read them.
struct RouteLists {
    Slist resolve;
    Slist connect_to;
};

// Sets the route's options on `easy`, and always all of them: CURLOPT_PROXY
// (empty: none, whatever the environment says) and CURLOPT_NOPROXY (empty
// beside a proxy, so that curl never overrules our choice and connects
// directly to a name nobody pinned), and a resolver start callback that
// fails any lookup curl would still begin on its own. curl 7.88 cannot take
// an IPv6 literal as a pinned entry and looks it up itself (without asking
// anyone), so a route that holds one goes without that callback.
Result<void> apply_route(CURL* easy, const ConnectRoute& route, RouteLists& lists);

}  // namespace zolve::transfer
