#pragma once
// A throw-away self-signed TLS certificate for 127.0.0.1 and localhost, so that tests can run an HTTPS fake on
// loopback and check both an untrusted and an explicitly trusted server.
#include <string>

namespace korbel_testing {

struct Testzertifikat {
  std::string zertifikat_pem;  // also the CA bundle a client trusts it through
  std::string schluessel_pem;
};

// A fresh EC key and certificate valid for one day; aborts the test program if OpenSSL fails.
Testzertifikat testzertifikat();

}  // namespace korbel_testing
