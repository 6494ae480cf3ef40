// Feedback reports: the report, its checks, its Markdown text, the log excerpt it may carry (cut to its last
// 4000 characters and cleaned of anything that looks like a secret) and the one HTTPS request that files it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/http.hpp"

namespace korbel::rueckmeldung {

struct Rueckmeldung {
  std::string titel;
  std::string text;
  std::string art;
  std::string fassung;
  std::string system;
  std::string postfaecher;
  std::string protokoll;
};

/// The service's answer: the created entry.
struct Vorgang {
  std::string url;
  std::uint64_t nummer = 0;
};
std::string vorgang_json(const Vorgang& v);

/// The first failing check as its German text, none when the report can be sent.
std::optional<std::string> taugt(const Rueckmeldung& r);
/// The Markdown body: description, rule, version/system/mailbox lines and the log excerpt when there is one.
std::string rumpf(const Rueckmeldung& r);
/// The last 4000 characters of the log from a whole line on, behind "… (gekürzt)" when cut; secrets blanked.
std::string protokoll_kuerzen(std::string_view log);
/// Replaces what looks like a secret (bearer tokens, JWTs, key=value pairs of secret names, long hexadecimal
/// or Base64 runs such as the browser front-end's session key) by "[entfernt]".
std::string geheimnisse_schwaerzen(std::string_view text);
/// "Linux 6.1.0-18-amd64 (x86_64)": kernel name and release, the machine in parentheses.
std::string systemzeile();

struct Sendeoptionen {
  std::shared_ptr<korbel_plattform::http::HttpClient> client;  // none: the program's client for the target
  std::chrono::milliseconds frist{20'000};
};
/// Checks the target and the report, then posts {art, rumpf, titel} as JSON to the target.
std::expected<Vorgang, std::string> senden(std::string_view ziel, const Rueckmeldung& r, Sendeoptionen o = {});

}  // namespace korbel::rueckmeldung
