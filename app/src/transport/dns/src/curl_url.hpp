#pragma once

#include <curl/curl.h>

#include <memory>

namespace zolve::dns {

// Owners of curl's URL handles and of the texts curl hands out.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

}  // namespace zolve::dns
