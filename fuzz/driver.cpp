// A small stand-in for libFuzzer's driver: replays every file given (or every
// file in a given folder), then mutates those inputs at random until the time
// budget runs out. A crash or sanitizer report ends the process, like in
// libFuzzer; the input that caused it is written to ./crash-input first.
//
//   target [-max_total_time=SECONDS] [-seed=N] [-max_len=BYTES] CORPUS...

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Supplied by the fuzz target linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input now running, kept where the signal handler can reach it.
Bytes g_current;

void write_crash_input() {
    if (FILE* f = std::fopen("crash-input", "wb")) {
        std::fwrite(g_current.data(), 1, g_current.size(), f);
        std::fclose(f);
    }
}

// Saves the input, restores the default action and re-raises the signal, so the process still ends
// by the same signal it would have without the handler.
void on_fatal_signal(int signal_number) {
    write_crash_input();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void run_one(const Bytes& input) {
    // Copied into g_current before the call, so a crash inside the target finds its input there.
    g_current = input;
    LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tokens that make JSON-shaped inputs go deeper than random bytes would.
constexpr std::string_view kDictionary[] = {
    "{",
    "}",
    "[",
    "]",
    ":",
    ",",
    "\"",
    "\\",
    "\\u0000",
    "\\ud800",
    "null",
    "true",
    "false",
    "-0",
    "1e400",
    "18446744073709551616",
    "-9223372036854775809",
    "0.5",
    "\n",
    "\xef\xbf\xbd",
    "\xc3\x28",
    "\xed\xa0\x80",
    "\"type\"",
    "\"id\"",
    "\"body\"",
    "\"inbounds\"",
    "\"outbounds\"",
    "\"protocol\"",
    "\"settings\"",
    "\"port\"",
    "\"listen\"",
    "\"address\"",
};

// pick(n) is uniform over 0..n inclusive. Starting from one corpus input, applies 1 + pick(7)
// rounds, so 1 to 8 rounds. pick(6) yields 0..6, and 5 and 6 both reach default, so duplicating a
// range is picked twice as often as the others.
Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& rng, std::size_t max_len) {
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    Bytes out = corpus[pick(corpus.size() - 1)];
    const std::size_t rounds = 1 + pick(7);
    for (std::size_t r = 0; r < rounds; ++r) {
        switch (pick(6)) {
            case 0:  // flip a bit
                // 1u << pick(7) picks one of the 8 bits of the byte.
                if (!out.empty()) out[pick(out.size() - 1)] ^= std::uint8_t(1u << pick(7));
                break;
            case 1:  // set a random byte
                if (!out.empty()) out[pick(out.size() - 1)] = std::uint8_t(pick(255));
                break;
            case 2:  // erase a range
                if (!out.empty()) {
                    const std::size_t at = pick(out.size() - 1);
                    // Clamped to the end: in 10 bytes at position 8, at most 2 are erased.
                    const std::size_t n = std::min(out.size() - at, 1 + pick(15));
                    out.erase(out.begin() + std::ptrdiff_t(at),
                              out.begin() + std::ptrdiff_t(at + n));
                }
                break;
            case 3: {  // insert a dictionary token
                const auto token = kDictionary[pick(std::size(kDictionary) - 1)];
                // pick(out.size()) includes the position just past the end, so tokens can be
                // appended and inserted into an empty input.
                out.insert(out.begin() + std::ptrdiff_t(pick(out.size())), token.begin(),
                           token.end());
                break;
            }
            case 4: {  // splice in a piece of another input
                const Bytes& other = corpus[pick(corpus.size() - 1)];
                if (!other.empty()) {
                    const std::size_t from = pick(other.size() - 1);
                    const std::size_t n = std::min(other.size() - from, 1 + pick(63));
                    out.insert(out.begin() + std::ptrdiff_t(pick(out.size())),
                               other.begin() + std::ptrdiff_t(from),
                               other.begin() + std::ptrdiff_t(from + n));
                }
                break;
            }
            default: {  // duplicate a range
                if (!out.empty()) {
                    const std::size_t at = pick(out.size() - 1);
                    const std::size_t n = std::min(out.size() - at, 1 + pick(31));
                    Bytes piece(out.begin() + std::ptrdiff_t(at),
                                out.begin() + std::ptrdiff_t(at + n));
                    out.insert(out.begin() + std::ptrdiff_t(at), piece.begin(), piece.end());
                }
                break;
            }
        }
    }
    // Truncated only after every round, so inputs may grow past max_len in between.
    if (out.size() > max_len) out.resize(max_len);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double max_seconds = 0;
    // Random unless -seed is given; it is printed at the end so a run can be repeated.
    std::uint64_t seed = std::random_device{}();
    std::size_t max_len = 4096;
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-max_total_time=")) {
            // The offset skips the 16-character prefix. Text that is not a number gives 0, which
            // means no mutation phase.
            max_seconds = std::strtod(argv[i] + 16, nullptr);
        } else if (arg.starts_with("-seed=")) {
            seed = std::strtoull(argv[i] + 6, nullptr, 10);
        } else if (arg.starts_with("-max_len=")) {
            max_len = std::strtoull(argv[i] + 9, nullptr, 10);
        } else if (arg.starts_with("-")) {
            continue;  // other libFuzzer flags mean nothing here
        } else if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) corpus.push_back(read_file(entry.path()));
            }
        } else {
            corpus.push_back(read_file(argv[i]));
        }
    }
    // One empty input, so mutate always has something to pick and corpus.size() - 1 never wraps.
    if (corpus.empty()) corpus.emplace_back();

    // Installed before the replay, so a seed input that crashes is saved too.
    for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) std::signal(s, on_fatal_signal);

    for (const Bytes& input : corpus) run_one(input);

    std::mt19937_64 rng(seed);
    // With the default of 0 seconds the deadline has already passed, and only the replay runs.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(max_seconds));
    // Starts at the replay count. Batches of 64 run between clock checks, so the loop can overrun
    // the deadline by up to one batch.
    std::uint64_t runs = corpus.size();
    while (std::chrono::steady_clock::now() < deadline) {
        for (int batch = 0; batch < 64; ++batch, ++runs) run_one(mutate(corpus, rng, max_len));
    }
    std::printf("fuzz: %llu runs, seed %llu, no crash\n", static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(seed));
    return 0;
}
