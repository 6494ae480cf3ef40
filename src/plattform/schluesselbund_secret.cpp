// The keychain on the Secret Service through libsecret's synchronous calls (each runs its own D-Bus round trip
// and blocks only the calling thread).
#include <libsecret/secret.h>

#include "plattform/schluesselbund.hpp"

namespace korbel_plattform::schluesselbund {
namespace {

// Items are found by these two attributes; the schema name keeps them apart from other programs' items.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema z{};
    z.name = "de.korbel.Schluessel";
    z.flags = SECRET_SCHEMA_NONE;
    z.attributes[0].name = "service";
    z.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    z.attributes[1].name = "account";
    z.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return z;
  }();
  return &s;
}

Fehler fehler_aus(GError* fehler, const char* ersatz) {
  Fehler f{fehler && fehler->message ? std::string(fehler->message) : std::string(ersatz)};
  if (fehler) g_error_free(fehler);
  return f;
}

class SecretService final : public Schluesselbund {
 public:
  std::expected<std::optional<std::string>, Fehler> lesen(std::string_view dienst, std::string_view konto) override {
    const std::string d(dienst), k(konto);
    GError* fehler = nullptr;
    gchar* text =
        secret_password_lookup_sync(schema(), nullptr, &fehler, "service", d.c_str(), "account", k.c_str(), nullptr);
    if (fehler) {
      if (text) secret_password_free(text);
      return std::unexpected(fehler_aus(fehler, "Schlüsselbund nicht lesbar"));
    }
    if (!text) return std::optional<std::string>{};
    std::string wert(text);
    secret_password_free(text);
    return std::optional<std::string>{std::move(wert)};
  }

  std::expected<void, Fehler> schreiben(std::string_view dienst, std::string_view konto,
                                        std::string_view text) override {
    const std::string d(dienst), k(konto), t(text);
    const std::string bezeichnung = d + ": " + k;
    GError* fehler = nullptr;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, bezeichnung.c_str(), t.c_str(), nullptr,
                                   &fehler, "service", d.c_str(), "account", k.c_str(), nullptr);
    if (!ok || fehler) return std::unexpected(fehler_aus(fehler, "Schlüsselbund nicht beschreibbar"));
    return {};
  }

  std::expected<bool, Fehler> loeschen(std::string_view dienst, std::string_view konto) override {
    const std::string d(dienst), k(konto);
    GError* fehler = nullptr;
    const gboolean entfernt =
        secret_password_clear_sync(schema(), nullptr, &fehler, "service", d.c_str(), "account", k.c_str(), nullptr);
    if (fehler) return std::unexpected(fehler_aus(fehler, "Schlüsselbund-Eintrag nicht löschbar"));
    return entfernt != FALSE;
  }
};

}  // namespace

std::shared_ptr<Schluesselbund> secret_service() { return std::make_shared<SecretService>(); }

}  // namespace korbel_plattform::schluesselbund
