#include "zolve/tunnel_stand_in/stand_in.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "zolve/tunnel_stand_in/fault_switches.hpp"
#include "zolve/tunnel_stand_in/log.hpp"
#include "zolve/tunnel_stand_in/private_stack.hpp"
#include "zolve/tunnel_stand_in/tun_device.hpp"
#include "zolve/tunnel_stand_in/tunnel_carrier.hpp"
#include "zolve/tunnel_stand_in/tunnel_settings.hpp"

namespace zolve::tunnel_stand_in {

namespace {

namespace fs = std::filesystem;

constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The adapter's prefix: the address of hev.yml in the benchmark range 198.18.0.0/15.
constexpr int kAdapterPrefixLength = 15;

// Process exit closes every descriptor, and with the TUN descriptor the
// adapter goes. _exit rather than exit: the carrier's threads are still
// running and must not see destructors run under them.
[[noreturn]] void end(int status) {
    ::_exit(status);
}

// Exits with status 1 after logging the reason.
[[noreturn]] void fail_and_end(std::string_view reason) {
    log_line("{}", reason);
    end(kExitFailed);
}

// Its body does nothing: while the signals stay blocked, the waits below take them before any
// handler could run.
void ignore(int) {}

// Blocks the ending signals in every thread (the carrier's threads inherit the
// mask), so that only the main thread's wait takes them. A handler is set as
// well: the service starts the stand-in as the first process of a PID
// namespace, and such a process never gets a signal that has no handler.
sigset_t take_ending_signals() {
    sigset_t ending;
    ::sigemptyset(&ending);
    ::sigaddset(&ending, SIGTERM);
    ::sigaddset(&ending, SIGINT);
    // Handlers are set before the mask so that a signal is never without one; SIGPIPE is ignored
    // so a write to a closed socket fails with EPIPE instead of ending the program.
    struct sigaction handler {};
    handler.sa_handler = ignore;
    ::sigaction(SIGTERM, &handler, nullptr);
    ::sigaction(SIGINT, &handler, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return ending;
}

Result<FaultSwitches> read_fault_switches(int argc, char** argv) {
    FaultSwitches switches;
    std::error_code error;
    // The executable's resolved path, so the file is looked for beside the real program even when
    // it is started through a link.
    const fs::path own = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail("cannot find the program's own folder: {}", error.message());
    }
    const fs::path file = own.parent_path() / kFaultFileName;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        auto added = add_fault_lines(text.str(), switches);
        if (!added) {
            return fail("{}: {}", file.string(), added.error());
        }
    } else if (errno != ENOENT) {
        return fail("cannot read {}: {}", file.string(),
                    std::error_code(errno, std::generic_category()).message());
    }
    // The arguments after the settings path; run_stand_in checks that argc is at least 2 first, so
    // with only the path this is empty. They come after the file, so an exit-after here replaces
    // the file's.
    const std::vector<std::string_view> words(argv + 2, argv + argc);
    auto added = add_fault_words(words, switches);
    if (!added) {
        return fail("fault switches: {}", added.error());
    }
    return switches;
}

std::string describe(const FaultSwitches& switches) {
    std::string text;
    // adapter-down with exit-after 500 gives "adapter-down, exit-after 500"; no switches give
    // "none".
    auto add = [&](std::string_view word) { text += text.empty() ? "" : ", "; text += word; };
    if (switches.no_adapter) add("no-adapter");
    if (switches.adapter_down) add("adapter-down");
    if (switches.carry_nothing) add("carry-nothing");
    if (switches.exit_after) add(fmt::format("exit-after {}", switches.exit_after->count()));
    return text.empty() ? "none" : text;
}

// Waits for SIGTERM or SIGINT, or for the exit-after time.
[[noreturn]] void wait_for_the_end(const sigset_t& ending, const FaultSwitches& switches) {
    // The deadline is fixed once, so waits repeated after an interruption shrink rather than start
    // over.
    const auto deadline = std::chrono::steady_clock::now() +
                          switches.exit_after.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        int signal = 0;
        if (switches.exit_after) {
            const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                       deadline - std::chrono::steady_clock::now());
            // The time left is split into whole seconds and the rest: 1.5 s left becomes 1 second
            // and half a second.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec wait{static_cast<time_t>(seconds.count()),
                                static_cast<long>((left - seconds).count())};
            signal = ::sigtimedwait(&ending, nullptr, &wait);
        } else {
            signal = ::sigwaitinfo(&ending, nullptr);
        }
        if (signal > 0) {
            log_line("ending on {}: the adapter goes with the program",
                     signal == SIGTERM ? "SIGTERM" : "SIGINT");
            end(kExitStopped);
        }
        // EAGAIN means the timeout passed with no signal, so exit-after ends with the failure
        // status; with exit-after 0 that happens on the first wait. EINTR just loops.
        if (errno == EAGAIN) {
            log_line("fault switch exit-after: exiting after {} ms",
                     switches.exit_after->count());
            end(kExitFailed);
        }
    }
}

}  // namespace

void run_stand_in(int argc, char** argv) {
    const sigset_t ending = take_ending_signals();
    // The settings path is required; the switches are optional.
    if (argc < 2) {
        log_line("usage: hev-socks5-tunnel <hev.yml> [no-adapter] [adapter-down] "
                 "[carry-nothing] [exit-after <ms>]");
        end(kExitUsage);
    }
    auto switches = read_fault_switches(argc, argv);
    if (!switches) {
        fail_and_end(switches.error());
    }
    auto settings = read_tunnel_settings(argv[1]);
    if (!settings) {
        fail_and_end(settings.error());
    }
    const Endpoint socks{settings->socks_address, settings->socks_port};
    log_line("tunnel stand-in: adapter {} (mtu {}, {}), SOCKS5 server {}, UDP {}, faults: {}",
             settings->name, settings->mtu, settings->ipv4.to_string(), socks.to_string(),
             settings->udp_over_socks_relay ? "by UDP ASSOCIATE" : "not carried",
             describe(*switches));
    // no-adapter stops before the TUN device is opened.
    if (switches->no_adapter) {
        log_line("fault switch no-adapter: the adapter is never created");
        wait_for_the_end(ending, *switches);
    }

    // No path leaves this function, so `adapter` is never destroyed and the adapter lasts until
    // the process ends.
    auto adapter = open_tun(settings->name);
    if (!adapter) {
        fail_and_end(adapter.error());
    }
    // adapter-down creates and configures the adapter but leaves it down.
    const bool up = !switches->adapter_down;
    auto configured = configure_interface(
        {settings->name, settings->mtu, settings->ipv4, kAdapterPrefixLength, up});
    if (!configured) {
        fail_and_end(configured.error());
    }
    if (!up) {
        log_line("fault switch adapter-down: adapter {} stays down", settings->name);
        wait_for_the_end(ending, *switches);
    }
    // carry-nothing stops with the adapter up, before the private stack and the carrier exist.
    if (switches->carry_nothing) {
        auto dropping = start_dropping_everything(adapter->get());
        if (!dropping) {
            fail_and_end(dropping.error());
        }
        log_line("fault switch carry-nothing: adapter {} is up and drops every packet",
                 settings->name);
        wait_for_the_end(ending, *switches);
    }

    // The stack's carrier address is one above the adapter's.
    auto stack = make_private_stack(settings->mtu, settings->ipv4);
    if (!stack) {
        fail_and_end(fmt::format("cannot make the private TCP stack: {}", stack.error()));
    }
    // The carrier gets the adapter's raw descriptor while `adapter` keeps owning it, and it takes
    // over the private stack.
    auto carrier = TunnelCarrier::start(
        adapter->get(), std::move(*stack),
        {.adapter_name = settings->name,
         .socks_server = socks,
         .carry_udp = settings->udp_over_socks_relay});
    if (!carrier) {
        fail_and_end(carrier.error());
    }
    log_line("adapter {} is up: {}/{}, carrying its traffic to {}", settings->name,
             settings->ipv4.to_string(), kAdapterPrefixLength, socks.to_string());
    wait_for_the_end(ending, *switches);
}

}  // namespace zolve::tunnel_stand_in
