/*
 * Makes the test certificates by writing one openssl configuration and running `openssl req` three
 * times on it. request() only builds an argument list; run() executes it through runProgram and
 * reports failure. The order matters: the configuration must be on disk before the first run, and
 * the authority's certificate and key must exist before the server's certificate can be signed
 * with them. The first failure ends the work with nothing returned, and files already written stay
 * in the folder.
 */
#include "tests/support/certificates.h"

#include <fstream>
#include <iostream>

#include "tests/support/program.h"

namespace quenz::test {
namespace {

// A program that could not be started has status -1 in runProgram, so a missing openssl counts as
// a failure too, with no messages of its own to show.
bool run(const std::vector<std::string>& arguments) {
  const ProgramResult ran = runProgram(arguments);
  if (ran.status != 0) std::cerr << "openssl failed:\n" << ran.errors;
  return ran.status == 0;
}

// Signing takes both files, so both must have been written before a request names them.
struct Issuer {
  std::filesystem::path certificate, key;
};

// `openssl req` making a P-256 key and a certificate in one go: self-signed, or signed by
// `issuer` when given.
std::vector<std::string> request(const std::filesystem::path& config, const std::string& section,
                                 const std::string& subject, const std::filesystem::path& key,
                                 const std::filesystem::path& certificate,
                                 const std::optional<Issuer>& issuer) {
  // -x509 asks for a finished certificate instead of a signing request, and -noenc leaves the key
  // without a passphrase, so nothing stops to prompt. `section` picks the extensions that make the
  // result an authority or a server.
  std::vector<std::string> arguments = {"openssl",
                                        "req",
                                        "-x509",
                                        "-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-noenc",
                                        "-days",
                                        "2",
                                        "-config",
                                        config.string(),
                                        "-extensions",
                                        section,
                                        "-subj",
                                        subject,
                                        "-keyout",
                                        key.string(),
                                        "-out",
                                        certificate.string()};
  // Without these options the certificate is signed with its own new key, which is how both
  // authorities are made.
  if (issuer)
    arguments.insert(arguments.end(),
                     {"-CA", issuer->certificate.string(), "-CAkey", issuer->key.string()});
  return arguments;
}

}  // namespace

std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts) {
  // Builds the subjectAltName value: a host "a.test" adds ", DNS:a.test" after the loopback
  // address. Hosts go in as they are, so each must be a plain DNS name.
  std::string names = "IP:127.0.0.1";
  for (const auto& host : hosts) names += ", DNS:" + host;
  const std::filesystem::path config = folder / "openssl.cnf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before openssl reads it. With prompt = no, openssl takes the subject from the file or from
  // -subj and never waits for typing.
  std::ofstream(config) << "[req]\n"
                           "distinguished_name = name\n"
                           "prompt = no\n"
                           "[name]\n"
                           "CN = Quenz test\n"
                           "[authority]\n"
                           "basicConstraints = critical, CA:TRUE\n"
                           "keyUsage = critical, keyCertSign, cRLSign\n"
                           "subjectKeyIdentifier = hash\n"
                           "[server]\n"
                           "basicConstraints = critical, CA:FALSE\n"
                           "keyUsage = critical, digitalSignature\n"
                           "extendedKeyUsage = serverAuth\n"
                           "subjectAltName = "
                        << names
                        << "\n"
                           "subjectKeyIdentifier = hash\n"
                           "authorityKeyIdentifier = keyid\n";

  // The two authorities' keys are written to the folder as well but are not part of the result.
  TestCertificates made{folder / "authority.pem", folder / "stranger.pem", folder / "server.pem",
                        folder / "server.key"};
  const Issuer authority{made.authority, folder / "authority.key"};
  // The stranger uses the same section as the authority, so the two differ in key and name but not
  // in what they may sign. A client that refuses the server under the stranger does so for want of
  // a matching signature.
  if (!run(request(config, "authority", "/CN=Quenz test authority", authority.key,
                   authority.certificate, std::nullopt)) ||
      !run(request(config, "authority", "/CN=Quenz test stranger", folder / "stranger.key",
                   made.stranger, std::nullopt)) ||
      !run(request(config, "server", "/CN=Quenz test server", made.key, made.certificate,
                   authority)))
    return std::nullopt;
  return made;
}

}  // namespace quenz::test
