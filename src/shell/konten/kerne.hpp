// Building the core for the main account (Microsoft 365 over Graph or Exchange over EWS) with its further own and
// shared mailboxes, and swapping it into the running application.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "ews/transport.hpp"
#include "plattform/http.hpp"

namespace korbel_auth::speicher {
class Anmeldespeicher;
}

namespace korbel {

class Anmeldedienst;

/// The HTTP client for one server address. Normally none (the default client with the system's CA store). For
/// tests against a loopback fake only: when KORBEL_TEST_CA names a readable file and the address is a loopback
/// https address, a client that trusts exactly that file.
std::shared_ptr<korbel_plattform::http::HttpClient> client_fuer(std::string_view url);

/// The program that opens a sign-in page: xdg-open, or for tests the program KORBEL_TEST_BROWSER names.
std::vector<std::string> browserbefehl_aus_umgebung();

/// The sign-in service of the running program, with the registration from the environment. For tests against
/// loopback fakes only, KORBEL_TEST_IDENTITAET ("host:port" of the identity platform) and KORBEL_TEST_GRAPH (the
/// Graph base URL, "https://127.0.0.1:PORT/v1.0") stand in for Microsoft's services where `client_fuer` trusts the
/// address, and with a stand-in identity platform the sign-in page opens in `browserbefehl_aus_umgebung()`.
/// Without them (or for any other address) Microsoft's own services and the system's browser.
std::shared_ptr<Anmeldedienst> anmeldedienst_aus_umgebung(
    std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher);

/// The EWS transport of one endpoint with the sign-in (the test trust of `client_fuer` applied).
std::shared_ptr<korbel_ews::transport::HttpUebergang> ews_uebergang(const std::string& endpunkt,
                                                                    const std::string& benutzer,
                                                                    const std::string& kennwort,
                                                                    std::stop_token stopp = {});
/// An EWS backend for the mailbox `adresse`; sends nothing.
std::unique_ptr<korbel_core::backend::Backend> ews_backend(const std::string& endpunkt, const std::string& benutzer,
                                                           const std::string& kennwort, std::string_view adresse);
/// Once the window has gone: the Microsoft 365 backends end their waits between calls (a fetch waiting out the
/// server's request to wait) at once; calls in flight finish.
void programm_endet();
/// A Graph backend for `postfach` with the token of `token_konto` (the owner's for a shared mailbox); its waits end
/// with `programm_endet` unless the service's options bring a stop of their own.
std::unique_ptr<korbel_core::backend::Backend> graph_backend(const std::shared_ptr<const Anmeldedienst>& dienst,
                                                             const std::string& token_konto,
                                                             const std::string& postfach);

/// The stored password of an Exchange account: the refresh-token field of its keychain record; none without one.
std::expected<std::optional<std::string>, std::string> ews_kennwort(const Anmeldedienst& dienst,
                                                                    std::string_view konto);

using KernBau = std::expected<korbel_app::api::Api, std::string>;

KernBau kern_fuer(const std::shared_ptr<const Anmeldedienst>& dienst, const std::filesystem::path& verzeichnis,
                  const std::string& adresse);
KernBau kern_fuer_ews(const std::shared_ptr<const Anmeldedienst>& dienst, const std::filesystem::path& verzeichnis,
                      const std::string& adresse, const std::string& endpunkt, const std::string& benutzer,
                      const std::string& kennwort);
/// Attaches the further own mailboxes of `haupt`, each with its shared ones; problems go to `fehler` as lines.
void weitere_konten_anbinden(korbel_app::api::Api& kern, const std::shared_ptr<const Anmeldedienst>& dienst,
                             const std::filesystem::path& verzeichnis, const std::string& haupt, std::ostream& fehler);
/// Attaches the remembered shared EWS mailboxes of `haupt` with its password; answers the notes to show in turn.
std::vector<std::string> geteilte_anbinden_alle(korbel_app::api::Api& kern, const std::filesystem::path& verzeichnis,
                                                const std::string& haupt, const std::string& kennwort);
/// Replaces `kern` (held locked by the caller) by the result of `bau`: an interim core without account takes its
/// place first and stays when the build fails. Answers the failure text.
std::optional<std::string> kern_tauschen(korbel_app::api::Api& kern, const std::function<KernBau()>& bau);

}  // namespace korbel
