#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zolve::dns {

// The time to live given to an answer without records.
inline constexpr std::uint32_t kEmptyAnswerTtlSeconds = 30;

// One successful query: the record texts in answer order and the smallest time
// to live among them (kEmptyAnswerTtlSeconds when there is none).
struct DnsAnswer {
    std::vector<std::string> records;
    std::uint32_t ttl = kEmptyAnswerTtlSeconds;

    friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

}  // namespace zolve::dns
