// For the updater's tests: the local HTTP(S) server, and minisign key pairs and signatures made by the
// real `minisign` tool.
#pragma once

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net_testing/test_http_server.h"
#include "platform_testing/test_support.h"
#include "updater/minisign_key.h"

namespace quillon::test {

inline std::string base64(std::string_view bytes) {
  ensure_sodium_ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair in a temporary folder, without a password.
class MinisignKeys {
 public:
  MinisignKeys() {
    const std::string command = "minisign -G -W -p " + shell_quote(pub_path()) + " -s " + shell_quote(sec_path()) +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The key file as the configuration's "pubkey" holds it: base64 of the file's text.
  std::string pubkey_config() const { return base64(read_file(pub_path())); }

  // The .minisig text of `bytes` with `trusted_comment`; legacy signs the bytes rather than their hash.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
    const std::filesystem::path file = dir_.path() / "package";
    write_file(file, bytes);
    const std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " + shell_quote(sec_path()) +
                                " -m " + shell_quote(file.string()) + " -t " + shell_quote(trusted_comment) +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(file.string() + ".minisig");
  }

 private:
  std::string pub_path() const { return (dir_.path() / "key.pub").string(); }
  std::string sec_path() const { return (dir_.path() / "key.sec").string(); }

  TempDir dir_;
};

}  // namespace quillon::test
