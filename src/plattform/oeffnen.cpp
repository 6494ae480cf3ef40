#include "plattform/oeffnen.hpp"

#include <gio/gio.h>

#include <system_error>

#include "plattform/starten.hpp"

namespace korbel_plattform::oeffnen {
namespace {

std::expected<void, std::string> xdg_open(const std::string& ziel) {
  auto r = starten::abgeloest_roh({"xdg-open", ziel});
  if (!r) return std::unexpected(std::system_category().message(r.error()));
  return {};
}

// Asks the file manager on the session bus to open the folder; false when no file manager answers.
bool dateimanager(const std::filesystem::path& ordner) {
  GError* fehler = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &fehler);
  if (!bus) {
    g_clear_error(&fehler);
    return false;
  }
  gchar* uri = g_filename_to_uri(ordner.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* antwort = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fehler);
  g_free(uri);
  g_object_unref(bus);
  if (!antwort) {
    g_clear_error(&fehler);
    return false;
  }
  g_variant_unref(antwort);
  return true;
}

class Desktop : public Oeffner {
 public:
  std::expected<void, std::string> standardprogramm(const std::string& ziel) override { return xdg_open(ziel); }
  std::expected<void, std::string> ordner_zeigen(const std::filesystem::path& ordner) override {
    if (dateimanager(ordner)) return {};
    return xdg_open(ordner.string());
  }
};

}  // namespace

std::shared_ptr<Oeffner> desktop() { return std::make_shared<Desktop>(); }

std::expected<void, std::string> OeffnerAttrappe::standardprogramm(const std::string& ziel) {
  rufe.push_back("standardprogramm " + ziel);
  if (!fehler.empty()) return std::unexpected(fehler);
  return {};
}

std::expected<void, std::string> OeffnerAttrappe::ordner_zeigen(const std::filesystem::path& ordner) {
  rufe.push_back("ordner " + ordner.string());
  if (!fehler.empty()) return std::unexpected(fehler);
  return {};
}

}  // namespace korbel_plattform::oeffnen
