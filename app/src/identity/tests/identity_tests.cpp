// compute_identity over scripted machine facts and an in-memory store, the
// object's JSON, and the script that carries it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "zolve/identity/fakes/memory_credential_store.hpp"
#include "zolve/identity/identity.hpp"

namespace zolve::identity {
namespace {

using fakes::MemoryCredentialStore;

struct ScriptedSources final : IdentitySources {
    std::optional<std::string> machine;
    std::optional<std::string> maker;
    std::optional<std::string> product;
    std::optional<std::string> release;
    std::optional<std::string> machine_id() override { return machine; }
    std::optional<std::string> system_maker() override { return maker; }
    std::optional<std::string> system_product() override { return product; }
    std::optional<std::string> kernel_release() override { return release; }
};

struct Computed {
    Identity identity;
    std::string diagnostics;
};

Computed compute(ScriptedSources& sources, std::shared_ptr<CredentialStore> store) {
    std::ostringstream diagnostics;
    Identity identity = compute_identity({.app_version = "1.6.1",
                                          .sources = &sources,
                                          .credentials = std::move(store),
                                          .credential_options = {.diagnostics = &diagnostics}});
    return {std::move(identity), diagnostics.str()};
}

TEST(Identity, HwidIsTheTruncatedHashOfThePrefixedDeviceId) {
    EXPECT_EQ(hwid_of("abc"), "153308a7ba5a4f5c6025bf238775357f");
    EXPECT_EQ(hwid_of("0123456789abcdef0123456789abcdef"), "2ee172595869c978e6337235a995a680");
}

TEST(Identity, OsVersionIsTheReleasesLeadingThreeNumbers) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"6.1.0-18-amd64", "6.1.0"},  {"6.18.2", "6.18.2"},   {"5.10.0.1", "5.10.0"},
        {"6.12.0+rpt-rpi", "6.12.0"}, {"6.18", std::nullopt}, {"6.18-rc1", std::nullopt},
        {"v6.1.0", std::nullopt},     {"", std::nullopt},     {"6..1", std::nullopt},
    };
    for (const auto& [release, expected] : cases) {
        EXPECT_EQ(os_version_from_release(release), expected) << release;
    }
}

TEST(Identity, MachineFactsMakeTheObject) {
    ScriptedSources sources;
    sources.machine = "0123456789abcdef0123456789abcdef\n";
    sources.maker = "LENOVO\n";
    sources.product = "20XW\n";
    sources.release = "6.1.0-18-amd64";
    auto store = std::make_shared<MemoryCredentialStore>();
    const Computed run = compute(sources, store);
    EXPECT_EQ(run.identity.hwid, "2ee172595869c978e6337235a995a680");
    EXPECT_EQ(run.identity.model, "LENOVO / 20XW");
    EXPECT_EQ(run.identity.os, "Linux");
    EXPECT_EQ(run.identity.os_version, "6.1.0");
    EXPECT_EQ(run.identity.app_version, "1.6.1");
    ASSERT_TRUE(run.identity.storage_key.has_value());
    EXPECT_EQ(store->entry(std::string(kStorageKeyEntry)), run.identity.storage_key);
    EXPECT_FALSE(store->entry(std::string(kInstallIdEntry)).has_value());
    EXPECT_EQ(run.diagnostics, "");
    // A second start sees the same.
    EXPECT_EQ(compute(sources, store).identity, run.identity);
}

TEST(Identity, WithoutAMachineIdTheInstallIdIsCreatedAndKept) {
    for (const std::optional<std::string>& machine :
         {std::optional<std::string>(), std::optional<std::string>(" \n\t"),
          std::optional<std::string>("\xff\xfe")}) {
        SCOPED_TRACE(machine.value_or("(none)"));
        ScriptedSources sources;
        sources.machine = machine;
        auto store = std::make_shared<MemoryCredentialStore>();
        const Computed first = compute(sources, store);
        const auto install_id = store->entry(std::string(kInstallIdEntry));
        ASSERT_TRUE(install_id.has_value());
        EXPECT_EQ(first.identity.hwid, hwid_of(*install_id));
        EXPECT_EQ(compute(sources, store).identity.hwid, first.identity.hwid);
        // Deleting the entry changes the id once.
        store->entries.erase(std::string(kInstallIdEntry));
        const Computed renewed = compute(sources, store);
        EXPECT_NE(renewed.identity.hwid, first.identity.hwid);
        EXPECT_EQ(compute(sources, store).identity.hwid, renewed.identity.hwid);
    }
}

TEST(Identity, WithoutMachineIdOrStoreEachRunHasARandomId) {
    ScriptedSources sources;
    const Computed first = compute(sources, nullptr);
    const Computed second = compute(sources, nullptr);
    EXPECT_EQ(first.identity.hwid.size(), 32u);
    EXPECT_NE(first.identity.hwid, second.identity.hwid);
    EXPECT_EQ(first.identity.storage_key, std::nullopt);
    EXPECT_EQ(first.identity.model, "Unknown / PC");
    EXPECT_EQ(first.identity.os_version, "Unknown");
    EXPECT_NE(first.diagnostics.find(
                  "zolve: no machine id or install id available; using a random id for this run\n"),
              std::string::npos)
        << first.diagnostics;
}

TEST(Identity, JsonKeepsTheKeyOrderAndEscapesEverythingOutsideAscii) {
    Identity identity{.hwid = "h",
                      .model = "A \"q\" \\ \xe2\x80\xa8 \xc3\xa9 / PC",
                      .os = "Linux",
                      .os_version = "6.1.0",
                      .storage_key = std::nullopt,
                      .app_version = "1.6.1"};
    const std::string text = identity_json(identity);
    EXPECT_EQ(text, R"({"hwid":"h","model":"A \"q\" \\ \u2028 \u00e9 / PC","os":"Linux",)"
                    R"("osVersion":"6.1.0","storageKey":null,"appVersion":"1.6.1"})");
    identity.storage_key = std::string(64, 'b');
    EXPECT_EQ(nlohmann::json::parse(identity_json(identity))["storageKey"], std::string(64, 'b'));
}

TEST(Identity, ScriptSetsTheGlobalOnlyInTheInternalTopFrame) {
    const Identity identity{.hwid = "h",
                            .model = "m",
                            .os = "Linux",
                            .os_version = "6.1.0",
                            .storage_key = std::nullopt,
                            .app_version = "1.6.1"};
    const std::string script = identity_script(identity);
    EXPECT_NE(script.find("window.top !== window"), std::string::npos);
    EXPECT_NE(script.find(R"(["zolve://localhost"].indexOf(origin) < 0)"), std::string::npos);
    EXPECT_NE(script.find("window.__ZOLVE_DESKTOP__ = " + identity_json(identity) + ";"),
              std::string::npos);
    EXPECT_EQ(script.find("http"), std::string::npos);
}

}  // namespace
}  // namespace zolve::identity
