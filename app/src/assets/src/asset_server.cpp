/*
 * Serves embedded files: resolve_asset picks the entry, brotli_decompress restores its bytes, and
 * content_type_for labels them. HTML answers also get a policy string. The constructor builds one
 * policy per HTML entry, keyed by its table path. serve only looks that policy up, so each request
 * decodes the body again but never rebuilds a policy.
 */
#include "zolve/assets/asset_server.hpp"

#include "zolve/assets/asset_resolver.hpp"
#include "zolve/assets/brotli.hpp"
#include "zolve/assets/content_type.hpp"
#include "zolve/assets/security_policy.hpp"

namespace zolve::assets {

AssetServer::AssetServer(const EmbeddedTable& table, std::string_view policy) : table_(&table) {
    for (const EmbeddedFile& file : table.files) {
        if (!is_html(file.path)) {
            continue;
        }
        std::span<const std::string_view> inline_hashes;
        // There is no break, so if several entries name this file the last one's hashes win. A
        // file without an entry gets only the script-file hashes.
        for (const InlineScriptHashes& entry : table.inline_script_hashes) {
            if (entry.html_path == file.path) {
                inline_hashes = entry.hashes;
            }
        }
        html_policies_.emplace(
            file.path, policy_with_script_hashes(policy, table.script_hashes, inline_hashes));
    }
}

Result<ServedAsset> AssetServer::serve(std::string_view request_path) const {
    const EmbeddedFile* file = resolve_asset(*table_, request_path);
    if (file == nullptr) {
        return fail("no embedded asset answers {} (the table has no /index.html)", request_path);
    }
    auto body = brotli_decompress(file->compressed, file->size);
    if (!body) {
        return fail("embedded asset {} is damaged: {}", file->path, body.error());
    }
    ServedAsset served{
        .path = file->path,
        .body = std::move(*body),
        .content_type = content_type_for(file->path),
        .security_policy = std::nullopt,
    };
    // A route answered by the fallback resolves to /index.html, which is HTML, so that answer
    // carries the policy too.
    if (const auto policy = html_policies_.find(file->path); policy != html_policies_.end()) {
        served.security_policy = policy->second;
    }
    return served;
}

}  // namespace zolve::assets
