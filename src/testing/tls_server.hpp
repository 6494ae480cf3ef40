#pragma once
// An HTTPS flavour of the loopback fakes: a cpp-httplib server with a fresh throw-away certificate for 127.0.0.1,
// and that certificate written to a private temporary file that clients name as their CA bundle.
#include <httplib.h>

#include <memory>
#include <string>

namespace korbel_testing {

struct TlsServer {
  std::unique_ptr<httplib::SSLServer> server;
  std::string ca_datei;  // removed by the owner when the server ends
};

// Aborts the test program when OpenSSL or the temporary file fails.
TlsServer tls_server();

}  // namespace korbel_testing
