#pragma once

// Keys and signatures made by Debian's minisign for the updater's tests, in
// the forms the program takes them: the key as the base64 text of the
// public-key file, signatures as the base64 text of the signature file.

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zolve::update::testing {

inline std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// A minisign key pair in `dir` (no password).
class SigningKey {
  public:
    SigningKey(std::filesystem::path dir, std::string name) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        public_file_ = dir_ / (name + ".pub");
        secret_file_ = dir_ / (name + ".key");
        const std::string command = "minisign -G -W -f -p " + quoted(public_file_) + " -s " +
                                    quoted(secret_file_) + " >/dev/null 2>&1";
        ok_ = std::system(command.c_str()) == 0;
    }

    bool ok() const { return ok_; }

    // What ZOLVE_UPDATER_PUBKEY holds for this key.
    std::string key_text() const { return base64(read_file(public_file_)); }

    // The base64 text of a signature of `bytes` written under `file_name`:
    // prehashed ("ED") unless `legacy` ("Ed"); minisign's own trusted comment
    // (with "file:") unless `comment` is given.
    std::string sign(std::string_view bytes, const std::string& file_name, bool legacy = false,
                     const std::string& comment = "") const {
        const std::filesystem::path folder = dir_ / "signed";
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / file_name;
        write_file(file, bytes);
        const std::filesystem::path signature = folder / (file_name + ".minisig");
        std::string command = "minisign -S -s " + quoted(secret_file_) + " -m " + quoted(file) +
                              " -x " + quoted(signature);
        if (legacy) {
            command += " -l";
        }
        if (!comment.empty()) {
            command += " -t '" + comment + "'";
        }
        command += " </dev/null >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return "minisign failed";
        }
        return base64(read_file(signature));
    }

  private:
    std::filesystem::path dir_;
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
    bool ok_ = false;
};

}  // namespace zolve::update::testing
