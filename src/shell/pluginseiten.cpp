#include "shell/pluginseiten.hpp"

#include <set>

#include "app/plugin/ablage.hpp"
#include "app/plugin/datei.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "shell/front/dateien.hpp"
#include "shell/pluginseiten_bruecke.hpp"

namespace korbel::pluginseiten {

namespace fs = std::filesystem;
namespace pl = korbel_app::plugin;

namespace {

constexpr std::string_view kNichtDa = "Plugin-Seite nicht verfuegbar. Nach dem Einspielen Vexo Pavon neu starten.";

// The verified files of one package, or none when any listed file breaks a rule.
std::optional<std::map<std::string, std::string>> dateien_lesen(const pl::Geladen& p) {
  std::error_code f;
  const auto wurzel = fs::canonical(p.ordner, f);
  if (f) return std::nullopt;
  auto liste = pl::datei::lesen(wurzel / pl::kPrueflisteName, pl::datei::kListe);
  if (!liste) return std::nullopt;
  const auto text = korbel_basis::unicode::reparieren(*liste);
  std::map<std::string, std::string> dateien;
  std::uint64_t summe = 0;
  auto zeilen = pl::zeilen_lesen(text);
  if (!zeilen) return std::nullopt;
  for (const auto& zeile : *zeilen) {
    const auto digest = zeile.digest;
    const std::string pfad(zeile.pfad);
    if (!sicher(pfad) || pfad.starts_with("_korbel/")) return std::nullopt;
    const auto ziel = fs::canonical(wurzel / pfad, f);
    if (f) return std::nullopt;
    const auto rel = ziel.lexically_relative(wurzel);
    if (rel.empty() || rel.native().starts_with("..")) return std::nullopt;
    const auto groesse = fs::file_size(ziel, f);
    if (f || groesse > kDateiGrenze) return std::nullopt;
    auto inhalt = pl::datei::lesen(ziel, kDateiGrenze);
    if (!inhalt || korbel_basis::sha256::hex(*inhalt) != digest) return std::nullopt;
    summe += inhalt->size();
    if (summe > kPaketGrenze) return std::nullopt;
    dateien[pfad] = std::move(*inhalt);
  }
  return dateien;
}

std::string_view inhaltsart(std::string_view pfad) {
  const auto punkt = pfad.rfind('.');
  const auto e = punkt == std::string_view::npos ? std::string_view() : pfad.substr(punkt + 1);
  if (e == "js") return "text/javascript; charset=utf-8";
  if (e == "css") return "text/css; charset=utf-8";
  if (e == "html") return "text/html; charset=utf-8";
  if (e == "json") return "application/json";
  if (e == "svg") return "image/svg+xml";
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// The regular text font of the web UI, taken from the embedded UI files.
const std::string& schrift() {
  static const std::string bytes = [] {
    const auto& t = front::eingebettete_oberflaeche();
    for (const auto& d : t.dateien) {
      if (d.pfad.find("instrument-sans-latin-400-normal") != std::string_view::npos && d.pfad.ends_with(".woff2")) {
        if (auto b = front::entpacken(t, d)) return std::move(*b);
      }
    }
    return std::string();
  }();
  return bytes;
}

std::string einschieben(const std::string& roh) {
  std::string text = korbel_basis::unicode::reparieren(roh);
  std::string klein = text;
  for (auto& c : klein)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto pos = klein.find("</head>");
  text.insert(pos == std::string::npos ? 0 : pos, kEinschub);
  return text;
}

}  // namespace

bool sicher(std::string_view pfad) {
  if (pfad.empty() || pfad.starts_with('/')) return false;
  if (pfad.find_first_of(std::string_view("%:\\\0", 4)) != std::string_view::npos) return false;
  for (std::size_t anfang = 0;;) {
    const auto ende = pfad.find('/', anfang);
    const auto teil = pfad.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    if (teil.empty() || teil == "." || teil == "..") return false;
    if (ende == std::string_view::npos) return true;
    anfang = ende + 1;
  }
}

std::map<std::string, Paket> laden() {
  std::map<std::string, Paket> tabelle;
  std::set<std::string> umstritten;
  for (auto& e : pl::liste()) {
    auto* p = std::get_if<pl::Geladen>(&e);
    if (!p) continue;
    const auto& schema = p->manifest.schema;
    if (tabelle.contains(schema)) {
      umstritten.insert(schema);
      continue;
    }
    if (!pl::pruefsummen_pruefen(p->ordner, p->manifest)) continue;
    auto dateien = dateien_lesen(*p);
    if (!dateien || !p->manifest.ui) continue;
    bool seiten_da = true;
    for (const auto& b : p->manifest.ui->beitraege) seiten_da = seiten_da && dateien->contains(b.seite);
    if (!seiten_da) continue;
    tabelle.emplace(schema, Paket{p->manifest, std::move(*dateien)});
  }
  for (const auto& s : umstritten) tabelle.erase(s);
  return tabelle;
}

const std::map<std::string, Paket>& pakete() {
  static const std::map<std::string, Paket> tabelle = laden();
  return tabelle;
}

bool aktiv(const pl::Manifest& manifest) {
  const auto& t = pakete();
  auto it = t.find(manifest.schema);
  return it != t.end() && it->second.manifest == manifest;
}

void bedienen(const std::map<std::string, Paket>& tabelle, std::string_view schema, const Seitenanfrage& anfrage,
              const Seitenantworten& antworten) {
  // The path of the address: after "scheme://host", before any query or fragment.
  std::string_view uri = anfrage.uri;
  if (auto p = uri.find("://"); p != std::string_view::npos) {
    uri.remove_prefix(p + 3);
    const auto schraeg = uri.find('/');
    uri = schraeg == std::string_view::npos ? std::string_view() : uri.substr(schraeg);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  while (uri.starts_with('/')) uri.remove_prefix(1);
  const std::string pfad(uri);
  std::optional<std::string> inhalt;
  if (anfrage.methode == "GET" && sicher(pfad)) {
    if (pfad == "_korbel/sdk.js") {
      inhalt = std::string(kBruecke);
    } else if (pfad == "_korbel/ui.css") {
      inhalt = std::string(kGrundstil);
    } else if (pfad == "_korbel/font.woff2") {
      inhalt = schrift();
    } else if (auto it = tabelle.find(std::string(schema)); it != tabelle.end()) {
      if (auto d = it->second.dateien.find(pfad); d != it->second.dateien.end()) {
        inhalt = pfad.ends_with(".html") ? einschieben(d->second) : d->second;
      }
    }
  }
  Seitenantwort a;
  a.status = inhalt ? 200 : 404;
  const std::string rumpf = inhalt ? std::move(*inhalt) : std::string(kNichtDa);
  a.rumpf.assign(rumpf.begin(), rumpf.end());
  a.kopfzeilen = {{"Content-Type", std::string(inhaltsart(pfad))},
                  {"Content-Security-Policy", std::string(kSicherheitsregel)},
                  {"X-Content-Type-Options", "nosniff"},
                  {"Cache-Control", "no-store"}};
  antworten(std::move(a));
}

}  // namespace korbel::pluginseiten
