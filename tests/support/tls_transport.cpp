/*
 * Serves TLS on connected sockets. The constructor loads the certificate and key into one shared
 * context, open() performs the server handshake, and the stream it returns carries the plain
 * bytes. The context stays null unless everything loaded, and open() then refuses the connection.
 * open() takes over the socket, closing it on failure or passing it to the stream.
 */
#include "tests/support/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

namespace quenz::test {
namespace {

class TlsStream : public LoopbackStream {
 public:
  TlsStream(int socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
  ~TlsStream() override {
    SSL_shutdown(ssl_);  // close_notify; the client's answer is not waited for
    // SSL_set_fd leaves the descriptor to the caller, so freeing the SSL does not close it.
    SSL_free(ssl_);
    ::close(socket_);
  }
  int socket() const override { return socket_; }
  long read(char* buffer, size_t size) override {
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return static_cast<long>(got);
    // Only the peer's close_notify counts as a clean end (0); a bare TCP close gives -1.
    return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      size_t sent = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) != 1) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(sent);
    }
    return true;
  }

 private:
  int socket_;
  SSL* ssl_;
};

}  // namespace

TlsTransport::TlsTransport(const std::filesystem::path& certificate,
                           const std::filesystem::path& key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return;
  if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    SSL_CTX_free(context);
    return;
  }
  // Each connection is answered once and closed: nothing to resume.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // Turning the cache off does not stop TLS 1.3 tickets.
  SSL_CTX_set_num_tickets(context, 0);
  context_ = context;
}

TlsTransport::~TlsTransport() { SSL_CTX_free(context_); }

std::unique_ptr<LoopbackStream> TlsTransport::open(int socket) {
  SSL* ssl = context_ ? SSL_new(context_) : nullptr;
  if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1) {
    ERR_clear_error();
    // SSL_free accepts null, so a missing context ends here too.
    SSL_free(ssl);
    ::close(socket);
    return nullptr;
  }
  return std::make_unique<TlsStream>(socket, ssl);
}

}  // namespace quenz::test
