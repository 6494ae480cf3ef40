#include "testing/tls_server.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/zertifikat.hpp"

namespace korbel_testing {

TlsServer tls_server() {
  const auto zert = testzertifikat();
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-ews-ca-XXXXXX").string();
  const int fd = ::mkstemp(muster.data());
  if (fd < 0) {
    std::fprintf(stderr, "tls_server: keine temporäre Datei für das Zertifikat\n");
    std::abort();
  }
  ::close(fd);
  std::ofstream(muster) << zert.zertifikat_pem;

  BIO* zb = BIO_new_mem_buf(zert.zertifikat_pem.data(), static_cast<int>(zert.zertifikat_pem.size()));
  BIO* sb = BIO_new_mem_buf(zert.schluessel_pem.data(), static_cast<int>(zert.schluessel_pem.size()));
  X509* x = PEM_read_bio_X509(zb, nullptr, nullptr, nullptr);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(sb, nullptr, nullptr, nullptr);
  TlsServer t{std::make_unique<httplib::SSLServer>(x, k), muster};
  X509_free(x);
  EVP_PKEY_free(k);
  BIO_free(zb);
  BIO_free(sb);
  if (!t.server->is_valid()) {
    std::fprintf(stderr, "tls_server: der TLS-Server liess sich nicht einrichten\n");
    std::abort();
  }
  return t;
}

}  // namespace korbel_testing
