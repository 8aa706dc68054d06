// read_credential's get-or-create rule over an in-memory store: what is kept,
// what is replaced, and that a failing or hanging store gives nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "zolve/identity/credential_store.hpp"
#include "zolve/identity/fakes/memory_credential_store.hpp"
#include "zolve/testing/case_name.hpp"

namespace zolve::identity {
namespace {

using namespace std::chrono_literals;
using fakes::MemoryCredentialStore;

// Both valid keys are 64 characters long. The upper-case one checks that a stored value keeps its
// case and is not rewritten.
const std::string kLowerKey(64, 'a');
const std::string kUpperKey = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Created values are always lower case, so a replaced key must pass this stricter test.
bool is_lower_hex_key(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct StoredCase {
    const char* label;
    std::optional<std::string> stored;
    bool kept;
};

class StoredValues : public ::testing::TestWithParam<StoredCase> {};

// A valid stored value is returned with no write. Anything else is replaced by one written,
// lower-case value. Neither path prints a diagnostic line.
TEST_P(StoredValues, AreKeptOnlyWhenTheyAre64HexDigits) {
    auto store = std::make_shared<MemoryCredentialStore>();
    if (GetParam().stored) {
        store->entries[std::string(kStorageKeyEntry)] = *GetParam().stored;
    }
    std::ostringstream diagnostics;
    const auto value = read_credential(store, kStorageKeyEntry, {.diagnostics = &diagnostics});
    ASSERT_TRUE(value.has_value());
    if (GetParam().kept) {
        EXPECT_EQ(*value, *GetParam().stored);
        EXPECT_EQ(store->writes, 0);
    } else {
        EXPECT_TRUE(is_lower_hex_key(*value)) << *value;
        // The new value must differ from the one it replaced. For a missing entry it is compared
        // with "".
        EXPECT_NE(*value, GetParam().stored.value_or(""));
        EXPECT_EQ(store->entry(std::string(kStorageKeyEntry)), *value);
        EXPECT_EQ(store->writes, 1);
    }
    EXPECT_EQ(diagnostics.str(), "");
}

// The 63 and 65 character cases pin the exact length, "a g" a single non-hexadecimal digit, and
// "surrounding space" shows that no trimming happens.
INSTANTIATE_TEST_SUITE_P(Credential, StoredValues,
                         ::testing::Values(StoredCase{"lower case", kLowerKey, true},
                                           StoredCase{"upper case", kUpperKey, true},
                                           StoredCase{"63 characters", std::string(63, 'a'), false},
                                           StoredCase{"65 characters", std::string(65, 'a'), false},
                                           StoredCase{"a g", std::string(63, 'a') + "g", false},
                                           StoredCase{"surrounding space",
                                                      " " + kLowerKey.substr(1), false},
                                           StoredCase{"empty", std::string(), false},
                                           StoredCase{"none", std::nullopt, false}),
                         [](const auto& case_info) {
                             return testing::case_name(case_info.index, case_info.param.label);
                         });

// The first read creates and writes a value, and the second finds it valid. So the same text comes
// back with a single write.
TEST(Credential, TwoReadsGiveTheSameCreatedValue) {
    auto store = std::make_shared<MemoryCredentialStore>();
    const auto first = read_credential(store, kInstallIdEntry);
    const auto second = read_credential(store, kInstallIdEntry);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first, second);
    EXPECT_EQ(store->writes, 1);
}

// A read error stops before any write, so even an invalid 63-character entry stays. A refused
// write leaves an invalid or missing entry as it was. Each failure prints exactly one line.
TEST(Credential, FailuresGiveNothingAndKeepWhatIsStored) {
    struct Case {
        const char* label;
        std::optional<std::string> read_error;
        std::optional<std::string> write_error;
        std::optional<std::string> stored;
        std::string expected_line;
    };
    const std::vector<Case> cases{
        {"locked", "the entry storage-key is locked and was not unlocked", std::nullopt,
         std::string(63, 'a'),
         "credential store: cannot read storage-key: the entry storage-key is locked and was not "
         "unlocked\n"},
        {"read only, invalid", std::nullopt, "refused", std::string("g"),
         "credential store: cannot store a new storage-key: refused\n"},
        {"read only, missing", std::nullopt, "refused", std::nullopt,
         "credential store: cannot store a new storage-key: refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<MemoryCredentialStore>();
        store->read_error = c.read_error;
        store->write_error = c.write_error;
        if (c.stored) {
            store->entries[std::string(kStorageKeyEntry)] = *c.stored;
        }
        std::ostringstream diagnostics;
        EXPECT_EQ(read_credential(store, kStorageKeyEntry, {.diagnostics = &diagnostics}),
                  std::nullopt);
        EXPECT_EQ(store->entry(std::string(kStorageKeyEntry)), c.stored);
        EXPECT_EQ(diagnostics.str(), c.expected_line);
    }
}

// hold_reads makes the fake block its read. read_credential must give up at the 200 ms limit while
// the store's thread is still waiting.
TEST(Credential, AStoreThatDoesNotAnswerGivesNothingAtTheLimit) {
    auto store = std::make_shared<MemoryCredentialStore>();
    store->hold_reads = true;
    std::ostringstream diagnostics;
    const auto started = std::chrono::steady_clock::now();
    const auto value =
        read_credential(store, kStorageKeyEntry, {.limit = 200ms, .diagnostics = &diagnostics});
    const auto waited = std::chrono::steady_clock::now() - started;
    // Releasing the read lets the detached thread finish. The thread holds its own shared_ptr
    // copy, so use_count stays above 1 until it ends.
    store->release_reads();
    // The store's thread ends on its own; it must be gone before the process is.
    while (store.use_count() > 1) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(value, std::nullopt);
    EXPECT_GE(waited, 200ms);
    // The loose upper bound allows for scheduling delays while still showing the call did not wait
    // for the held read.
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(diagnostics.str(),
              "credential store: cannot read storage-key: the store did not answer within 200 "
              "ms\n");
}

// A null store is reported and returns at once, before any thread starts.
TEST(Credential, NoStoreGivesNothing) {
    std::ostringstream diagnostics;
    EXPECT_EQ(read_credential(nullptr, kStorageKeyEntry, {.diagnostics = &diagnostics}),
              std::nullopt);
    EXPECT_EQ(diagnostics.str(),
              "credential store: cannot read storage-key: there is no credential store\n");
}

}  // namespace
}  // namespace zolve::identity
