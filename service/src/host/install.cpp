/*
 * Checks, writes and registers the systemd unit for the service. install_service resolves the
 * program and the target folder to their real paths. It refuses a program outside that folder or
 * one whose path the unit cannot carry. Only then does it have the manager write the text from
 * unit_file_text, make the accounts, reload and enable. lies_inside compares the resolved strings
 * purely as text, and unit_unsafe_character and quote_exec_path keep the path intact on the
 * ExecStart= line.
 */
#include "zolve/service/host/install.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

namespace zolve::service::host {

namespace {

// Strips every trailing '/' but keeps a lone "/", so "/opt//" becomes "/opt" and "/" stays the
// root.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

bool has_dot_part(std::string_view path) {
    std::size_t start = 0;
    // The <= lets the loop read the part after the last '/'. Empty parts from a leading '/' or
    // from "//" are not dot parts. "/opt/../x" yields "", "opt" and "..", and returns true.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Result<std::filesystem::path> resolve(const std::filesystem::path& path) {
    std::error_code error;
    // canonical fails for a path that does not exist and follows symlinks, so both paths must
    // exist and are compared by their real locations.
    auto resolved = std::filesystem::canonical(path, error);
    if (error) {
        return fail("cannot resolve {}: {}", path.native(), error.message());
    }
    return resolved;
}

}  // namespace

bool lies_inside(std::string_view folder, std::string_view program) {
    folder = without_trailing_slashes(folder);
    program = without_trailing_slashes(program);
    if (has_dot_part(folder) || has_dot_part(program)) {
        return false;
    }
    // The root folder would otherwise end in the '/' that must follow it.
    const std::string_view prefix = folder == "/" ? std::string_view() : folder;
    // With "/opt", "/opt/a" passes because its 5th character is '/'. "/opt-extra/a" fails there on
    // '-', and "/opt/", already cut to "/opt", fails the length test.
    return program.size() > prefix.size() + 1 && program.starts_with(prefix) &&
           program[prefix.size()] == '/';
}

std::optional<char> unit_unsafe_character(std::string_view path) {
    for (const char c : path) {
        // 0x7f is the DEL control character. Bytes from 0x80 up are allowed, because the unsigned
        // cast keeps them out of the < 0x20 test.
        if (c == '$' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7f) {
            return c;
        }
    }
    return std::nullopt;
}

std::string quote_exec_path(std::string_view program) {
    std::string quoted = "\"";
    for (const char c : program) {
        quoted += c;
        // For example, "a%b" becomes "\"a%%b\"".
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return quoted;
}

std::string unit_file_text(const std::filesystem::path& program) {
    return fmt::format(
        "# Zolve VPN Service\n"
        "[Unit]\n"
        "Description=Connects Zolve VPN for the Zolve app, so connecting needs no administrator "
        "prompt.\n"
        "# systemd counts every start against a start limit, the user's and the\n"
        "# updater's as well as the restarts after failures, and cannot limit the\n"
        "# restarts alone: a limit here could refuse the user's own start. So there\n"
        "# is none; a failed run is started again 5 s later.\n"
        "StartLimitIntervalSec=0\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart={} run\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "# /var/lib/zolve, root's alone: what a run must put back at the next start\n"
        "# (the resolver file it replaced) survives a reboot there.\n"
        "StateDirectory=zolve\n"
        "StateDirectoryMode=0700\n"
        "# The engine and the tunnel program inherit this and carry every\n"
        "# connection of the user; the service's own use is capped well below it.\n"
        "LimitNOFILE={}\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        quote_exec_path(program.native()), kDescriptorLimit);
}

Result<void> install_service(ServiceManager& manager, const InstallPaths& paths,
                             std::ostream& out) {
    auto folder = resolve(paths.program_files);
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    auto program = resolve(paths.program);
    if (!program) {
        return std::unexpected(std::move(program.error()));
    }
    if (!lies_inside(folder->native(), program->native())) {
        // The refusal names the program path as given, while the folder is shown resolved.
        return fail("refusing to install {}: the service must be installed inside {}",
                    paths.program.native(), folder->native());
    }
    if (const auto unsafe = unit_unsafe_character(program->native())) {
        // Control characters are described rather than printed, so none lands raw in the message.
        return fail("refusing to install {}: systemd cannot start a program whose path holds {}",
                    program->native(),
                    *unsafe == '$' || *unsafe == '"' || *unsafe == '\\'
                        ? fmt::format("'{}'", *unsafe)
                        : std::string("a control character"));
    }
    // Nothing is written until the manager answers: without it the unit
    // would never be loaded, and the accounts would be made for nothing.
    if (auto connected = manager.connect(); !connected) {
        return fail("cannot open the service control manager: {}", connected.error());
    }
    // This is read before the write, so a failed write is reported as an update or a create by
    // what was there beforehand.
    const bool existed = manager.unit_exists();
    if (auto written = manager.write_unit(unit_file_text(*program)); !written) {
        return fail("cannot {} {}: {}", existed ? "update" : "create", kServiceName,
                    written.error());
    }
    // The accounts are made after the unit is written and before the reload, so a failure here
    // leaves the written unit with no reload and no enable.
    if (auto accounts = manager.ensure_accounts(); !accounts) {
        return std::unexpected(std::move(accounts.error()));
    }
    if (auto reloaded = manager.reload(); !reloaded) {
        return fail("cannot reload the service control manager: {}", reloaded.error());
    }
    if (auto enabled = manager.enable(); !enabled) {
        return fail("cannot enable {}: {}", kServiceName, enabled.error());
    }
    out << "installed " << kServiceName << '\n';
    return ok();
}

}  // namespace zolve::service::host
