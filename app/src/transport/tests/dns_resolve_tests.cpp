/*
 * Tests the dns_resolve command against a ScriptedUpstream, with each call driven to completion on
 * a TestRuntime through the fixture's resolve helper. The fixture's DohResolver shares that
 * upstream, and its retry setting is raised to 3, so a refusing server's query count shows that
 * the resolver's tuning is reused. Each test checks the records or the error text, then counts
 * upstream queries. The counts prove which inputs are rejected before any query is sent, and that
 * answers are not cached between calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/testing/scripted_resolver.hpp"
#include "zolve/transport/dns_resolve_command.hpp"

namespace zolve::transport {
namespace {

using dns::RecordType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zolve::testing::failure;
using zolve::testing::records;

class DnsResolve : public ::testing::Test {
  protected:
    // Starts from the scripted server settings and changes only retry. The refusing-server test
    // expects exactly 3 upstream queries, which matches this value.
    DnsResolve() {
        dns::ResolverSettings settings = zolve::testing::scripted_server_settings();
        settings.retry = 3;
        resolver_.replace_settings(settings, 16);
    }

    // Blocks on one dns_resolve call, passing a WaveContext built from the shared upstream and the
    // runtime's clock. The Result holds the answer records as strings, or an error message.
    Result<std::vector<std::string>> resolve(std::string name, std::string type,
                                             std::vector<std::string> servers) {
        return runtime_.block_on(
            dns_resolve(resolver_, dns::WaveContext{upstream_, runtime_.time()},
                        DnsResolveArgs{std::move(name), std::move(type), std::move(servers)}));
    }

    async::TestRuntime runtime_;
    std::shared_ptr<zolve::testing::ScriptedUpstream> upstream_ =
        std::make_shared<zolve::testing::ScriptedUpstream>(runtime_.time());
    dns::DohResolver resolver_{upstream_, runtime_.time()};
};

// Lower-case 'txt' is accepted. Both spellings of MX fail, and the message shows the type
// upper-cased. Neither MX call reaches the upstream, so the total stays at the single TXT query.
TEST_F(DnsResolve, RecordTypeIsMatchedWithoutCase) {
    upstream_->script("t.example", RecordType::TXT, {records({"abcdef", "second"})});
    EXPECT_THAT(*resolve("t.example", "txt", {"192.0.2.9"}), ElementsAre("abcdef", "second"));
    for (const char* type : {"MX", "mx"}) {
        EXPECT_EQ(resolve("t.example", type, {"192.0.2.9"}).error(),
                  "unsupported record type 'MX'");
    }
    EXPECT_EQ(upstream_->total_queries(), 1);
}

// The upstream is scripted only under the ASCII xn-- form, so the non-ASCII name is answered only
// if the command converts it before asking. A name that fails conversion is rejected before any
// query, so only the first call is counted.
TEST_F(DnsResolve, InternationalisedNamesAreAskedForInTheirAsciiForm) {
    upstream_->script("xn--bcher-kva.example", RecordType::TXT, {records({"t"})});
    EXPECT_THAT(*resolve("b\xc3\xbc"
                         "cher.example",
                         "TXT", {"192.0.2.9"}),
                ElementsAre("t"));
    EXPECT_THAT(resolve("\xff.example", "TXT", {"192.0.2.9"}).error(),
                HasSubstr("invalid internationalised host name"));
    EXPECT_EQ(upstream_->total_queries(), 1);
}

// Neither entry parses as a server, so the command fails without sending a query and without
// writing anything to stderr.
TEST_F(DnsResolve, NoValidServerFailsWithoutAsking) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(resolve("t.example", "A", {"not a server", "https://"}).error(),
              "no valid DNS servers");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(upstream_->total_queries(), 0);
}

// The unparsable 'bogus' entry is skipped rather than failing the call, and the error names the
// remaining server with port 53. A repeated lookup queries the upstream again (2 queries), and the
// resolver's cache stays empty. Its own server list still has one entry, so the two given servers
// were not written into it.
TEST_F(DnsResolve, UsesTheGivenServersWithTheResolversTuningAndNoCache) {
    upstream_->script("gone.example", RecordType::A, {failure("refused")});
    auto failed = resolve("gone.example", "A", {"bogus", "192.0.2.9"});
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), HasSubstr("all DNS servers failed for 'gone.example'"));
    EXPECT_THAT(failed.error(), HasSubstr("[192.0.2.9:53] refused"));
    EXPECT_EQ(upstream_->queries("gone.example", RecordType::A), 3);  // the resolver's retry

    upstream_->script("Host.Example", RecordType::A, {records({"192.0.2.50"})});
    EXPECT_THAT(*resolve("Host.Example", "a", {"192.0.2.9"}), ElementsAre("192.0.2.50"));
    EXPECT_THAT(*resolve("Host.Example", "A", {"192.0.2.9"}), ElementsAre("192.0.2.50"));
    EXPECT_EQ(upstream_->queries("Host.Example", RecordType::A), 2);
    EXPECT_EQ(resolver_.cached_answer_count(), 0u);
    EXPECT_EQ(resolver_.settings().servers->size(), 1u);
}

}  // namespace
}  // namespace zolve::transport
