// The identity from a fake root folder: /etc/machine-id and the firmware's
// texts under /sys/class/dmi/id as the kernel writes them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "zolve/desktop_linux/linux_identity_sources.hpp"
#include "zolve/identity/fakes/memory_credential_store.hpp"
#include "zolve/identity/identity.hpp"

namespace zolve::desktop_linux {
namespace {

namespace fs = std::filesystem;
using identity::fakes::MemoryCredentialStore;

// Fixed pair: the hwid expected for this machine id.
constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";
constexpr const char* kMachineHwid = "2ee172595869c978e6337235a995a680";

// Each test gets a fresh folder from mkdtemp standing in for "/", removed afterwards with errors
// ignored.
class FakeRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "identity-root-XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the created folder's
        // name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void put(const fs::path& relative, const std::string& bytes) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }

    // Uses a fresh in-memory store unless one is passed, so install ids do not carry over between
    // calls. The diagnostics are captured only to keep them off the console.
    identity::Identity compute(std::shared_ptr<MemoryCredentialStore> store = nullptr) {
        if (!store) {
            store = std::make_shared<MemoryCredentialStore>();
        }
        LinuxIdentitySources sources(root_);
        std::ostringstream diagnostics;
        return identity::compute_identity({.app_version = "1.6.1",
                                           .sources = &sources,
                                           .credentials = std::move(store),
                                           .credential_options = {.diagnostics = &diagnostics}});
    }

    fs::path root_;
};

// A trailing newline, surrounding spaces and tabs, or no whitespace at all must all hash to the
// same hwid, so whitespace is trimmed from both ends.
TEST_F(FakeRoot, MachineIdIsTrimmed) {
    for (const std::string& text :
         {std::string(kMachineId) + "\n", std::string("  ") + kMachineId + " \t\n",
          std::string(kMachineId)}) {
        put("etc/machine-id", text);
        EXPECT_EQ(compute().hwid, kMachineHwid) << text;
    }
}

// The same store serves both passes. First there is no file, then a whitespace-only file; both
// must fall back to the install id kept in the store.
TEST_F(FakeRoot, WithoutMachineIdTheInstallIdStands) {
    auto store = std::make_shared<MemoryCredentialStore>();
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
        if (text) {
            put("etc/machine-id", *text);
        }
        const auto computed = compute(store);
        const auto install_id = store->entry("install-id");
        ASSERT_TRUE(install_id.has_value());
        EXPECT_EQ(computed.hwid, identity::hwid_of(*install_id));
    }
}

TEST_F(FakeRoot, FirmwareTextsMakeTheModel) {
    struct Case {
        const char* label;
        std::optional<std::string> vendor;
        std::optional<std::string> product;
        std::string model;       // as UTF-8
        std::string model_json;  // as the page's object carries it
    };
    // In these cases only one trailing line feed is dropped (" ACME \n\n" keeps " ACME \n"). Each
    // invalid byte, including a truncated sequence, becomes one U+FFFD. Missing texts fall back to
    // Unknown and PC. "</script>" passes through the JSON unescaped.
    const std::vector<Case> cases{
        {"line feed", "Dell Inc.\n", "XPS 13 9310\n", "Dell Inc. / XPS 13 9310",
         R"("Dell Inc. / XPS 13 9310")"},
        {"absent", std::nullopt, std::nullopt, "Unknown / PC", R"("Unknown / PC")"},
        {"product absent", "QEMU\n", std::nullopt, "QEMU / PC", R"("QEMU / PC")"},
        {"only the kernel's line feed goes", " ACME \n\n", "\tBox\n", " ACME \n / \tBox",
         R"(" ACME \n / \tBox")"},
        {"invalid UTF-8", "Bad\xff\xfeMaker\n", "P\xc3\n",
         "Bad\xef\xbf\xbd\xef\xbf\xbdMaker / P\xef\xbf\xbd", R"("Bad\ufffd\ufffdMaker / P\ufffd")"},
        {"quote and backslash", "Quote\"Back\\slash\n", "</script>\n",
         "Quote\"Back\\slash / </script>", R"("Quote\"Back\\slash / </script>")"},
        {"line separator", "Sep\xe2\x80\xa8Maker\n", "\xc3\xa9t\xc3\xa9\n",
         "Sep\xe2\x80\xa8Maker / \xc3\xa9t\xc3\xa9", R"("Sep\u2028Maker / \u00e9t\u00e9")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        // Cleared per case so that a file from an earlier case cannot leak into an "absent" case.
        fs::remove_all(root_ / "sys", ignored);
        fs::create_directories(root_ / "sys/class/dmi/id");
        if (c.vendor) {
            put("sys/class/dmi/id/sys_vendor", *c.vendor);
        }
        if (c.product) {
            put("sys/class/dmi/id/product_name", *c.product);
        }
        put("etc/machine-id", kMachineId);
        const auto computed = compute();
        EXPECT_EQ(computed.model, c.model);
        EXPECT_EQ(computed.hwid, kMachineHwid);
        const std::string json = identity::identity_json(computed);
        // Pins the exact escaped text in the raw JSON, then parses it to confirm it decodes back
        // to the UTF-8 model.
        EXPECT_NE(json.find(R"("model":)" + c.model_json + ","), std::string::npos) << json;
        EXPECT_EQ(nlohmann::json::parse(json)["model"], c.model);
    }
}

// Runs against the test host's real uname, so it needs a host whose release starts with three
// numbers.
TEST(LinuxIdentitySources, KernelReleaseGivesThreeNumbers) {
    LinuxIdentitySources sources;
    const auto release = sources.kernel_release();
    ASSERT_TRUE(release.has_value());
    const auto version = identity::os_version_from_release(*release);
    ASSERT_TRUE(version.has_value()) << *release;
    EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\d+\.\d+\.\d+)"))) << *version;
}

}  // namespace
}  // namespace zolve::desktop_linux
