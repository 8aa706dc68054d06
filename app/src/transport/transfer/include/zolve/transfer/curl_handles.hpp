#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zolve::transfer {

// Owners of curl's URL handles, of the texts curl hands out and of its lists.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds a line to a curl list; the list is left as it was when memory runs out.
inline bool append_line(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

}  // namespace zolve::transfer
