#pragma once
// HTTPS for the loopback test server (tests/update/loopback_server.h), through OpenSSL:
//
//   auto made = quenz::test::makeTestCertificates(folder.path);     // tests/support/certificates.h
//   auto tls = std::make_shared<quenz::test::TlsTransport>(made->certificate, made->key);
//   quenz::test::LoopbackServer server{handler, tls};               // server.url(...) is https
//
// The server offers no ALPN, so clients speak HTTP/1.1. A client that refuses the certificate
// still counts as a connection, but no request is recorded.

#include <filesystem>
#include <memory>

#include "tests/update/loopback_server.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace quenz::test {

class TlsTransport : public LoopbackTransport {
 public:
  // Serves the PEM certificate (chain) and its private key; ready() is false when they could not
  // be loaded.
  TlsTransport(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  bool ready() const { return context_ != nullptr; }
  const char* scheme() const override { return "https"; }
  std::unique_ptr<LoopbackStream> open(int socket) override;

 private:
  SSL_CTX* context_ = nullptr;
};

}  // namespace quenz::test
