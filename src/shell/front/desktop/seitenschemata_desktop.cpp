#include "shell/front/desktop/seitenschemata_desktop.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/front/desktop/desktop.hpp"
#include "shell/schemata.hpp"

namespace korbel::front {
namespace {

const std::vector<Schema>& schemen() {
  static const std::vector<Schema> alle = schemata();
  return alle;
}

struct Fertig {
  WebKitURISchemeRequest* anfrage;
  Seitenantwort antwort;
};

gboolean beenden(gpointer daten) {
  std::unique_ptr<Fertig> f(static_cast<Fertig*>(daten));
  auto* inhalt = new std::vector<std::uint8_t>(std::move(f->antwort.rumpf));
  GBytes* bytes = g_bytes_new_with_free_func(
      inhalt->data(), inhalt->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, inhalt);
  GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
  auto* antwort = webkit_uri_scheme_response_new(strom, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(antwort, static_cast<guint>(f->antwort.status), nullptr);
  SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, wert] : f->antwort.kopfzeilen) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(antwort, wert.c_str());
    }
    soup_message_headers_append(kopf, name.c_str(), wert.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(antwort, kopf);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(f->anfrage, antwort);
  g_object_unref(antwort);
  g_object_unref(strom);
  g_bytes_unref(bytes);
  g_object_unref(f->anfrage);
  return G_SOURCE_REMOVE;
}

void anfrage_erhalten(WebKitURISchemeRequest* anfrage, gpointer daten) {
  const auto* schema = static_cast<const Schema*>(daten);
  Seitenanfrage a;
  const char* methode = webkit_uri_scheme_request_get_http_method(anfrage);
  a.methode = methode != nullptr ? methode : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(anfrage);
  a.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(anfrage)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, kopf);
    const char* name = nullptr;
    const char* wert = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &wert)) a.kopfzeilen.emplace_back(name, wert);
  }
  if (GInputStream* rumpf = webkit_uri_scheme_request_get_http_body(anfrage)) {
    // A posted body (the editor's saved file): at most one byte more than the largest file a page may post, so
    // the scheme refuses the rest without holding it.
    constexpr std::size_t hoechstens = (60u << 20) + 1;
    std::vector<std::uint8_t> puffer(64 * 1024);
    gssize n = 0;
    while (a.rumpf.size() <= hoechstens &&
           (n = g_input_stream_read(rumpf, puffer.data(), puffer.size(), nullptr, nullptr)) > 0) {
      a.rumpf.insert(a.rumpf.end(), puffer.begin(), puffer.begin() + n);
    }
    g_object_unref(rumpf);
  }
  g_object_ref(anfrage);
  auto einmal = std::make_shared<std::atomic<bool>>(false);
  schema->bedienen(std::move(a), [anfrage, einmal](Seitenantwort antwort) {
    if (einmal->exchange(true)) return;
    // WebKit's request is finished on the UI thread only.
    desktop::auf_ui([fertig = new Fertig{anfrage, std::move(antwort)}] { beenden(fertig); });
  });
}

}  // namespace

void seitenschemata_registrieren(WebKitWebContext* kontext) {
  auto* sicherheit = webkit_web_context_get_security_manager(kontext);
  for (const auto& s : schemen()) {
    webkit_web_context_register_uri_scheme(kontext, s.name.c_str(), &anfrage_erhalten, const_cast<Schema*>(&s),
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sicherheit, s.name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, s.name.c_str());
  }
}

const std::string& seitenschemata_rahmenquellen() {
  static const std::string quellen = [] {
    std::string aus;
    for (const auto& s : schemen()) aus += (aus.empty() ? "" : " ") + s.name + ":";
    return aus;
  }();
  return quellen;
}

bool ist_seitenschema_adresse(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  for (const auto& s : schemen()) {
    if (u.size() > s.name.size() && u.starts_with(s.name) && u[s.name.size()] == ':') return true;
  }
  return false;
}

}  // namespace korbel::front
