#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/assets/embedded_table.hpp"
#include "zolve/base/result.hpp"

namespace zolve::assets {

struct ServedAsset {
    std::string_view path;  // the table entry that answered
    std::string body;       // its decompressed bytes
    std::string_view content_type;
    std::optional<std::string> security_policy;  // HTML answers only
};

// Answers the web view's requests from the embedded table. Entries are
// decompressed on every request; nothing is cached.
class AssetServer {
  public:
    // `policy` is the security policy the page runs under; each HTML file's
    // answer carries it with the script hashes added.
    // The table must outlive the server (the generated tables live forever).
    AssetServer(const EmbeddedTable& table, std::string_view policy);
    AssetServer(EmbeddedTable&& table, std::string_view policy) = delete;

    Result<ServedAsset> serve(std::string_view request_path) const;

  private:
    const EmbeddedTable* table_;
    std::map<std::string_view, std::string> html_policies_;
};

}  // namespace zolve::assets
