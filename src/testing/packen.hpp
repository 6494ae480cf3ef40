#pragma once
// How the loopback fakes pack their answers for the way. cpp-httplib packs every textual answer with Brotli at its
// slowest level whenever the client accepts it, which costs a fake many times what building the answer costs; the
// fakes offer gzip instead, which the client unpacks through the same path.
#include <httplib.h>

#include <string>

namespace korbel_testing {

inline void ohne_brotli(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request object is the server's own, not const in itself; only its view here is.
    auto& kopf = const_cast<httplib::Request&>(req).headers;
    if (const auto it = kopf.find("Accept-Encoding"); it != kopf.end()) {
      std::string wert;
      std::size_t anfang = 0;
      while (anfang <= it->second.size()) {
        auto ende = it->second.find(',', anfang);
        if (ende == std::string::npos) ende = it->second.size();
        std::string teil = it->second.substr(anfang, ende - anfang);
        teil.erase(0, teil.find_first_not_of(' '));
        if (!teil.starts_with("br")) wert += (wert.empty() ? "" : ", ") + teil;
        anfang = ende + 1;
      }
      it->second = wert;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

}  // namespace korbel_testing
