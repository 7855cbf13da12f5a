#pragma once
// Certificates for a TLS test server, made afresh with the `openssl` command for each run: an
// authority the client is told to trust, a server certificate it signed (for 127.0.0.1 and the
// given host names), and a second, unrelated authority that signed nothing here (the client that
// trusts only it must refuse the server).
//
//   quenz::test::TempFolder folder;
//   auto made = quenz::test::makeTestCertificates(folder.path, {"api.quenz.test"});
//   editor::PostOptions options;
//   options.caFile = made->authority;

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenz::test {

struct TestCertificates {
  std::filesystem::path authority;    // PEM certificate of the authority that signed the server's
  std::filesystem::path stranger;     // PEM certificate of an authority that signed nothing
  std::filesystem::path certificate;  // PEM certificate of the server
  std::filesystem::path key;          // PEM private key of the server, unencrypted
};

// Writes the files into `folder` (which must exist); nothing when openssl failed, with its
// messages on stderr. The server certificate names IP 127.0.0.1 and each of `hosts`; all are
// valid for two days.
std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts = {});

}  // namespace quenz::test
