// read_credential over the Secret Service: gnome-keyring on a private session
// bus with a scratch home (zolve_testing_session_bus_main), a bus with no
// Secret Service, and one whose Secret Service never answers.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zolve/desktop_linux/secret_service_store.hpp"
#include "zolve/identity/credential_store.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/session_bus.hpp"

// Passed to posix_spawnp so children inherit the test's environment, including its private session
// bus.
extern char** environ;

// GIO now and then keeps a few bytes of what libsecret's calls set up on the
// shared connection; only the test's own calls (keyring_*) use that one. The
// suppression needs the whole stack of each allocation.
extern "C" const char* __asan_default_options() {
    // Full unwinding so that every leaking allocation's stack contains the keyring_ frames the
    // suppression matches.
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    // Suppresses leaks whose stack passes through any function with keyring_ in its name.
    return "leak:keyring_\n";
}

namespace zolve::desktop_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using identity::kStorageKeyEntry;

// Fed to gnome-keyring-daemon --unlock on standard input.
constexpr const char* kKeyringPassword = "test-password";
// Valid 64-character hex credentials, one lowercase and one uppercase; both must be kept as they
// are.
const std::string kLowerKey(64, 'c');
const std::string kUpperKey = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// Another program's schema name: entries are found by their attributes only.
const SecretSchema kSeedSchema = [] {
    // Value-initialised, so the unused attribute slots are zeroed and the list ends after the two
    // named ones.
    SecretSchema schema{};
    schema.name = "org.example.Seed";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}();

// A child process, ended with the object; `input` goes to its standard input.
class Child {
  public:
    // The read end of a pipe becomes the child's stdin, and the child drops the write end. The
    // parent writes the input and closes its end so the child sees end of file. If pipe or spawn
    // fails, pid_ stays 0 and started() is false.
    Child(std::vector<std::string> words, const std::string& input = "") {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[0]);
        if (!input.empty()) {
            (void)!::write(pipe_fds[1], input.data(), input.size());
        }
        ::close(pipe_fds[1]);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // SIGTERM, then waitpid to reap the child. pid_ is reset so the destructor's second call does
    // nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = 0;
};

// Polls every 20 ms and returns false once the limit passes (10 s by default).
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Builds the entry's attribute table under the seed schema; the caller must unref it.
GHashTable* attributes_of(const char* account) {
    return secret_attributes_build(&kSeedSchema, "service", "com.zolvevpn.desktop", "account",
                                   account, nullptr);
}

class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips the test unless it runs on a private session bus, so it never touches the user's
        // real keyring.
        if (!testing::on_private_session_bus()) {
            ZOLVE_MISSING_FACILITY("dbus-run-session");
        }
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        std::error_code ignored;
        // Removing the keyrings folder keeps collections from earlier tests from being reused.
        fs::remove_all(fs::path(data) / "keyrings", ignored);
        start_keyring();
    }

    void TearDown() override {
        // The daemon stops before disconnecting, so the next test's connection cannot meet a stale
        // session.
        daemon_.reset();
        secret_service_disconnect();
    }

    // gnome-keyring with its login collection unlocked by the password.
    void start_keyring() {
        // Ends any previous daemon first, so only one owns the Secret Service name on the bus.
        daemon_.reset();
        // The shared connection of the test's own calls holds a session of
        // the keyring that is gone.
        secret_service_disconnect();
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"gnome-keyring-daemon", "--unlock", "--foreground",
                                     "--components=secrets"},
            kKeyringPassword);
        ASSERT_TRUE(daemon_->started()) << "gnome-keyring-daemon did not start";
        // The daemon unlocks asynchronously, so the test waits until the default collection
        // reports unlocked.
        ASSERT_TRUE(wait_until([] { return keyring_default_unlocked(); }))
            << "gnome-keyring gave no unlocked default collection";
    }

    static SecretCollection* keyring_default_collection() {
        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, nullptr);
        if (service == nullptr) {
            return nullptr;
        }
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
        g_object_unref(service);
        return collection;
    }

    static bool keyring_lock_default() {
        SecretCollection* collection = keyring_default_collection();
        if (collection == nullptr) {
            return false;
        }
        GList* objects = g_list_append(nullptr, collection);
        // A null service means the default one. The result is the number of objects locked, so 1
        // means the collection was locked.
        const int locked = secret_service_lock_sync(nullptr, objects, nullptr, nullptr, nullptr);
        g_list_free(objects);
        g_object_unref(collection);
        return locked == 1;
    }

    static bool keyring_default_unlocked() {
        SecretCollection* collection = keyring_default_collection();
        if (collection == nullptr) {
            return false;
        }
        const bool unlocked = !secret_collection_get_locked(collection);
        g_object_unref(collection);
        return unlocked;
    }

    // Stores the secret under another program's schema name, labelled "seed", in the default
    // collection.
    static void keyring_seed(const char* account, const std::string& secret) {
        GHashTable* attributes = attributes_of(account);
        GError* error = nullptr;
        ASSERT_TRUE(secret_password_storev_sync(&kSeedSchema, attributes, SECRET_COLLECTION_DEFAULT,
                                                "seed", secret.c_str(), nullptr, &error))
            << (error ? error->message : "");
        g_hash_table_unref(attributes);
    }

    // The stored text, read as another program would.
    static std::optional<std::string> keyring_stored(const char* account) {
        GHashTable* attributes = attributes_of(account);
        // Looks up by attributes alone and returns null when no unlocked item matches.
        gchar* text = secret_password_lookupv_sync(&kSeedSchema, attributes, nullptr, nullptr);
        g_hash_table_unref(attributes);
        if (text == nullptr) {
            return std::nullopt;
        }
        std::string value(text);
        secret_password_free(text);
        return value;
    }

    // Items with the entry's attributes, locked ones included.
    static int keyring_item_count(const char* account) {
        GHashTable* attributes = attributes_of(account);
        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, nullptr);
        // SEARCH_ALL without UNLOCK counts every match, locked ones included. An unreachable
        // service counts as zero.
        GList* items = service ? secret_service_search_sync(service, &kSeedSchema, attributes,
                                                            SECRET_SEARCH_ALL, nullptr, nullptr)
                               : nullptr;
        g_hash_table_unref(attributes);
        if (service != nullptr) {
            g_object_unref(service);
        }
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return count;
    }

    std::unique_ptr<Child> daemon_;
};

// A seeded value is kept only if it is 64 hex characters. A short value, one with a non-hex "g",
// an empty one or a missing one is replaced by a new lowercase hex credential. In every case
// exactly one item remains, readable by another program, and a second read returns the same value.
TEST_F(SecretServiceStoreTest, StoredValuesAreKeptOrReplaced) {
    struct Case {
        const char* account;
        std::optional<std::string> seeded;
        bool kept;
    };
    // Each case its own entry name, so one keyring serves them all.
    const std::vector<Case> cases{
        {"lower", kLowerKey, true},
        {"upper", kUpperKey, true},
        {"short", std::string(63, 'c'), false},
        {"with-g", std::string(63, 'c') + "g", false},
        {"empty", std::string(), false},
        {"none", std::nullopt, false},
    };
    // One store object serves every case, since each call opens its own connection.
    auto store = std::make_shared<SecretServiceStore>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        if (c.seeded) {
            keyring_seed(c.account, *c.seeded);
        }
        std::ostringstream diagnostics;
        const auto value =
            identity::read_credential(store, c.account, {.diagnostics = &diagnostics});
        ASSERT_TRUE(value.has_value()) << diagnostics.str();
        if (c.kept) {
            EXPECT_EQ(*value, *c.seeded);
        } else {
            EXPECT_TRUE(identity::is_credential_text(*value));
            EXPECT_EQ(value->find_first_not_of("0123456789abcdef"), std::string::npos);
        }
        EXPECT_EQ(keyring_stored(c.account), *value);
        EXPECT_EQ(keyring_item_count(c.account), 1);
        // The next start reads the same.
        EXPECT_EQ(identity::read_credential(store, c.account), value);
    }
}

TEST_F(SecretServiceStoreTest, ALockedItemLeftLockedGivesNothingAndStaysAsItWas) {
    const std::string invalid(63, 'd');  // would be replaced if it counted as missing
    keyring_seed("storage-key", invalid);
    // Locking the default collection makes the read's unlock prompt necessary, and that prompt
    // cannot succeed on this bus.
    ASSERT_TRUE(keyring_lock_default());
    ASSERT_FALSE(keyring_default_unlocked());

    // The unlock prompt fails: no prompter can start on this bus.
    std::ostringstream diagnostics;
    EXPECT_EQ(identity::read_credential(std::make_shared<SecretServiceStore>(), kStorageKeyEntry,
                                        {.diagnostics = &diagnostics}),
              std::nullopt);
    EXPECT_EQ(diagnostics.str(),
              "credential store: cannot read storage-key: the entry storage-key is locked and was "
              "not unlocked\n");
    // The locked item must still be there, neither replaced nor duplicated.
    EXPECT_EQ(keyring_item_count("storage-key"), 1);

    // Unlocked again (a new start of the keyring with its password), the
    // entry still holds what it held.
    start_keyring();
    EXPECT_EQ(keyring_stored("storage-key"), invalid);
    EXPECT_EQ(keyring_item_count("storage-key"), 1);
}

TEST_F(SecretServiceStoreTest, NoSecretServiceOnTheBusGivesNothingAtOnce) {
    daemon_.reset();
    // Waits until the daemon's exit leaves no Secret Service on the bus before measuring.
    ASSERT_TRUE(wait_until([] { return keyring_default_collection() == nullptr; }));
    std::ostringstream diagnostics;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(identity::read_credential(std::make_shared<SecretServiceStore>(), kStorageKeyEntry,
                                        {.diagnostics = &diagnostics}),
              std::nullopt);
    // Must fail fast, well under 5 s, rather than wait for a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(diagnostics.str().find("cannot read storage-key: cannot reach the Secret Service"),
              std::string::npos)
        << diagnostics.str();
}

TEST_F(SecretServiceStoreTest, ASecretServiceThatNeverAnswersGivesNothingAtTheLimit) {
    daemon_.reset();
    const fs::path ready = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "silent-ready";
    // A Python service that signals readiness by creating the ready file and then never answers.
    Child silent({"/usr/bin/python3", ZOLVE_SILENT_SECRET_SERVICE_PY, ready.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }))
        << "the silent service did not start";
    std::ostringstream diagnostics;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(identity::read_credential(std::make_shared<SecretServiceStore>(), kStorageKeyEntry,
                                        {.limit = 300ms, .diagnostics = &diagnostics}),
              std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(diagnostics.str(),
              "credential store: cannot read storage-key: the store did not answer within 300 "
              "ms\n");
}

}  // namespace
}  // namespace zolve::desktop_linux
