#include "app/plugin/einspielen.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>
#include <zip.h>

#include "app/plugin/ablage.hpp"
#include "app/plugin/datei.hpp"
#include "app/plugin/pruefliste.hpp"
#include "app/plugin/reste.hpp"
#include "basis/json/leser.hpp"
#include "basis/unicode.hpp"
#include "basis/zahl.hpp"
#include "plattform/zipfehler.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;
namespace pd = korbel_plattform::datei;

namespace {

constexpr std::size_t kPuffer = 8192;

struct ZipSchliesser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archiv = std::unique_ptr<zip_t, ZipSchliesser>;
struct EintragSchliesser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Eintrag = std::unique_ptr<zip_file_t, EintragSchliesser>;

std::string zip_text(const zip_error_t* e) { return korbel_plattform::zipfehler::text(e); }

void weg(const fs::path& p) {
  std::error_code f;
  fs::remove_all(p, f);
}

std::string mb(std::uint64_t bytes) { return std::to_string(bytes / 1'048'576); }

// The whole entry `name` of at most `hoechstens` bytes, CRC checked; none when the archive has no such entry.
PluginErgebnis<std::optional<std::string>> eintrag_lesen(zip_t* z, std::string_view name, std::uint64_t hoechstens) {
  const auto unlesbar = [&](std::string_view grund) {
    return std::unexpected(ablage(fmt::format("{} im Archiv liess sich nicht lesen: {}", name, grund)));
  };
  const auto index = zip_name_locate(z, std::string(name).c_str(), 0);
  if (index < 0) return std::optional<std::string>();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::optional<std::string>();
  if ((st.valid & ZIP_STAT_SIZE) && st.size > hoechstens) return unlesbar("zu gross");
  Eintrag e(zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0));
  if (!e) return std::optional<std::string>();
  std::string text;
  char puffer[kPuffer];
  while (true) {
    const auto n = zip_fread(e.get(), puffer, sizeof puffer);
    if (n < 0) return unlesbar(zip_text(zip_file_get_error(e.get())));
    if (n == 0) break;
    text.append(puffer, static_cast<std::size_t>(n));
    if (text.size() > hoechstens) return unlesbar("zu gross");
  }
  return std::optional<std::string>(std::move(text));
}

// Reads the whole `plugin.json` entry.
PluginErgebnis<std::string> manifest_eintrag(zip_t* z) {
  auto text = eintrag_lesen(z, "plugin.json", datei::kManifest);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(ablage("Im Archiv fehlt plugin.json — das ist kein Vexo Pavon-Plugin."));
  if (!korbel_basis::unicode::ist_gueltig(**text))
    return std::unexpected(ablage(fmt::format("plugin.json im Archiv ließ sich nicht lesen: {}", kKeinUtf8)));
  return std::move(**text);
}

// One entry of the archive as its directory describes it, before anything is unpacked.
struct Plan {
  zip_uint64_t index;
  std::string name;  // cleaned: slashes only, none at the end
  bool ordner;
  std::uint64_t groesse;
};

// Every entry of the archive's directory, checked without reading any of them: a name that is no package path or
// that comes twice, a file that the check list does not name and a declared size beyond the limit refuse the
// package. Entries whose name is nothing but slashes are left out.
PluginErgebnis<std::vector<Plan>> planen(zip_t* z, zip_int64_t anzahl, const std::set<std::string>& erlaubt) {
  std::vector<Plan> plan;
  std::set<std::string> gesehen;
  std::uint64_t summe = 0;
  for (zip_int64_t i = 0; i < anzahl; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(
          ablage(fmt::format("Eintrag {} im Archiv ist unlesbar: {}", i, zip_text(zip_get_error(z)))));
    }
    const std::string roh = st.name;
    std::string name = roh;
    for (auto& c : name)
      if (c == '\\') c = '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) continue;
    if (auto r = im_paket(name, "Archiveintrag"); !r) return std::unexpected(r.error());
    // A name twice would let a later entry replace a file after it was looked at.
    if (!gesehen.insert(name).second)
      return std::unexpected(
          ablage(fmt::format("Archiveintrag {} kommt zweimal vor — das Paket wird nicht eingespielt.", name)));
    const bool ordner = roh.ends_with('/') || roh.ends_with('\\');
    if (!ordner) {
      if (!erlaubt.contains(name))
        return std::unexpected(ablage(
            fmt::format("{} steht nicht in der Prüfliste — ungeprüfte Dateien spielt Vexo Pavon nicht ein.", name)));
      summe += st.size;
      if (summe > kEntpacktGrenze)
        return std::unexpected(ablage(fmt::format(
            "Das Archiv ist entpackt grösser als {} MB — das nimmt Vexo Pavon nicht an.", mb(kEntpacktGrenze))));
    }
    plan.push_back({index, std::move(name), ordner, st.size});
  }
  return plan;
}

// Streams one entry into a new file; never more bytes than the archive declares.
PluginErgebnis<void> entpacken(zip_file_t* e, const fs::path& ziel, std::string_view name, std::uint64_t angegeben) {
  const int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(
        ablage(fmt::format("{} liess sich nicht schreiben: {}", ziel.string(), datei::fehlertext(errno))));
  auto fehler = [&](std::string text) -> PluginErgebnis<void> {
    ::close(fd);
    return std::unexpected(ablage(fmt::format("{} liess sich nicht entpacken: {}", name, text)));
  };
  std::uint64_t geschrieben = 0;
  char puffer[kPuffer];
  while (true) {
    const auto n = zip_fread(e, puffer, sizeof puffer);
    if (n < 0) return fehler(zip_text(zip_file_get_error(e)));
    if (n == 0) break;
    geschrieben += static_cast<std::uint64_t>(n);
    if (geschrieben > angegeben) return fehler("mehr Daten als im Archiv angegeben");
    for (zip_int64_t weg_ = 0; weg_ < n;) {
      const auto w = ::write(fd, puffer + weg_, static_cast<std::size_t>(n - weg_));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fehler(datei::fehlertext(errno));
      weg_ += w;
    }
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 || synced != 0)
    return std::unexpected(
        ablage(fmt::format("{} liess sich nicht entpacken: {}", name, datei::fehlertext(synced ? synced : errno))));
  return {};
}

}  // namespace

PluginErgebnis<Eingespielt> einspielen(const fs::path& archiv_pfad, const Schrittmelder& melder) {
  auto melden = [&](Schritt s) {
    if (melder) melder(s);
  };
  const auto w = wurzel();
  if (!w) return std::unexpected(ablage(std::string(kKeinOrt)));
  // The archive is opened once, without waiting on a FIFO or device, and the ZIP reader reads that very
  // descriptor: nothing swapped in under the name afterwards is read.
  const auto fd = korbel_plattform::datei::datei_oeffnen(archiv_pfad);
  if (!fd)
    return std::unexpected(
        ablage(fmt::format("{} liess sich nicht öffnen: {}", archiv_pfad.string(), fd.error().text())));
  int code = 0;
  Archiv z(zip_fdopen(*fd, ZIP_CHECKCONS, &code));
  if (!z) ::close(*fd);
  if (!z) {
    return std::unexpected(ablage(fmt::format("{} ist kein brauchbares Archiv: {}", archiv_pfad.string(),
                                              korbel_plattform::zipfehler::text(code))));
  }
  // A package that no plug-in needs is refused before anything of it is read.
  const auto anzahl = zip_get_num_entries(z.get(), 0);
  if (anzahl < 0 || static_cast<std::uint64_t>(anzahl) > kEintraegeGrenze)
    return std::unexpected(ablage(fmt::format("Das Archiv hat mehr als {} Einträge — das nimmt Vexo Pavon nicht an.",
                                              korbel_basis::zahl::mit_punkten(kEintraegeGrenze))));
  auto text = manifest_eintrag(z.get());
  if (!text) return std::unexpected(text.error());
  auto gelesen = korbel_basis::json::aus_text<Manifest>(*text);
  if (!gelesen)
    return std::unexpected(
        ablage(fmt::format("plugin.json im Archiv ist unbrauchbar: {}", lesefehler(gelesen.error()))));
  Manifest m = std::move(*gelesen);
  if (auto r = m.pruefen(); !r) return std::unexpected(r.error());

  // Nothing visible is created before the package is checked: it is unpacked into a hidden folder of the root,
  // shaped like a plug-in folder, which listings pass over.
  const auto plugin_ordner = *w / m.kennung;
  const auto fassung_ordner = plugin_ordner / m.fassung;
  const auto vorrat = bereitstellung(*w, m.kennung);
  const auto neu = vorrat / m.fassung;
  const auto alt = beiseite_ordner(plugin_ordner, m.fassung);

  // A package older than the installed version is refused; the same version may be installed again.
  if (auto jetzt = datei::lesen(plugin_ordner / "aktuell.txt", datei::kKurz)) {
    const auto f = korbel_basis::unicode::trimmen(*jetzt);
    if (fassung_pruefen(f, "aktuell.txt") && fassung_vergleichen(m.fassung, f) < 0)
      return std::unexpected(ablage(
          fmt::format("„{}“ ist schon in der Fassung {} installiert — die ältere Fassung {} wird nicht eingespielt.",
                      m.name, f, m.fassung)));
  }

  // The check list, its digest in the manifest and the publisher's signature over both are read from the archive
  // and verified before anything is written; the listed files' digests are checked once they are unpacked.
  auto liste = eintrag_lesen(z.get(), kPrueflisteName, datei::kListe);
  if (!liste) return std::unexpected(liste.error());
  if (!*liste)
    return std::unexpected(
        ablage(fmt::format("{} im Archiv liess sich nicht lesen: {}", kPrueflisteName, datei::fehlertext(ENOENT))));
  auto gelistet = pruefliste_lesen(**liste, m);
  if (!gelistet) return std::unexpected(gelistet.error());
  auto schluessel_text = eintrag_lesen(z.get(), kHerausgeberName, datei::kKurz);
  if (!schluessel_text) return std::unexpected(schluessel_text.error());
  auto signatur_text = eintrag_lesen(z.get(), kSignaturName, datei::kKurz);
  if (!signatur_text) return std::unexpected(signatur_text.error());
  auto schluessel = signatur_pruefen({*schluessel_text, *signatur_text, *text, **liste}, m);
  if (!schluessel) return std::unexpected(schluessel.error());
  const auto pin = plugin_ordner / kHerausgeberName;
  auto gepinnt = datei::lesen(pin, datei::kKurz);
  const bool erstmals = !gepinnt;
  if (gepinnt && korbel_basis::unicode::trimmen(*gepinnt) != *schluessel)
    return std::unexpected(ablage(fmt::format(
        "„{}“ ist von einem anderen Herausgeber unterschrieben als bisher (Schlüssel {} statt {}) — das Paket wird "
        "nicht eingespielt. Wer dem neuen Herausgeber traut, entfernt das Plugin zuerst.",
        m.name, fingerabdruck(*schluessel), fingerabdruck(korbel_basis::unicode::trimmen(*gepinnt)))));

  std::set<std::string> erlaubt(gelistet->begin(), gelistet->end());
  for (auto name : {std::string_view("plugin.json"), kPrueflisteName, kSignaturName, kHerausgeberName})
    erlaubt.emplace(name);
  auto plan = planen(z.get(), anzahl, erlaubt);
  if (!plan) return std::unexpected(plan.error());
  std::vector<std::pair<std::string, std::string_view>> schluesseldateien;
  if (m.art == Art::modell) {
    schluesseldateien = {
        {m.modell->gewichte, "Gewichte"}, {m.modell->wortschatz, "Wortschatz"}, {m.modell->aufbau, "Aufbau"}};
  } else {
    schluesseldateien = {{m.einstieg, "Einstiegsseite"}};
  }
  for (const auto& [pfad, bezeichnung] : schluesseldateien) {
    const bool da = std::any_of(plan->begin(), plan->end(), [&](const Plan& p) { return !p.ordner && p.name == pfad; });
    if (!da)
      return std::unexpected(
          ablage(fmt::format("Im Archiv fehlt {} ({}) — das Paket ist unvollständig.", bezeichnung, pfad)));
  }

  std::error_code f;
  fs::create_directories(*w, f);
  if (f)
    return std::unexpected(ablage(fmt::format("{} liess sich nicht anlegen: {}", w->string(), datei::fehlertext(f))));
  weg(vorrat);
  auto abbruch = [&](ApiError e) -> PluginErgebnis<Eingespielt> {
    weg(vorrat);
    return std::unexpected(std::move(e));
  };
  fs::create_directories(neu, f);
  if (f) return abbruch(ablage(fmt::format("{} liess sich nicht anlegen: {}", neu.string(), datei::fehlertext(f))));
  // Held until the end, so that the start-up clean-up of a program sharing this root takes it for no leftover.
  const Bereitstellungssperre sperre(vorrat);
  std::size_t gezaehlt = 0;
  for (const auto& eintrag : *plan) {
    // A folder entry creates nothing: the check list names files, and the folders they lie in are made for them.
    // An empty folder of the archive would stand in the plug-in unchecked.
    if (eintrag.ordner) continue;
    const auto ziel = neu / eintrag.name;
    Eintrag e(zip_fopen_index(z.get(), eintrag.index, 0));
    if (!e) {
      return abbruch(ablage(
          fmt::format("Eintrag {} im Archiv ist unlesbar: {}", eintrag.index, zip_text(zip_get_error(z.get())))));
    }
    fs::create_directories(ziel.parent_path(), f);
    if (f)
      return abbruch(
          ablage(fmt::format("{} liess sich nicht anlegen: {}", ziel.parent_path().string(), datei::fehlertext(f))));
    if (auto r = entpacken(e.get(), ziel, eintrag.name, eintrag.groesse); !r) return abbruch(r.error());
    ++gezaehlt;
  }

  if (auto r = pruefliste_pruefen(neu, m); !r) return abbruch(r.error());
  (void)pd::ordner_sichern(neu);
  melden(Schritt::entpackt);

  const auto schreibfehler = [](const fs::path& p, const pd::Fehler& e) {
    return ablage(fmt::format("{} liess sich nicht schreiben: {}", p.filename().string(), e.text()));
  };
  // Only a failed folder sync after the rename leaves the new content in place: that counts as written.
  const auto ersetzen = [](const fs::path& p, std::string_view inhalt) -> std::expected<void, pd::Fehler> {
    auto r = pd::ersetzen(p, inhalt, 0644);
    if (!r && r.error().stufe == pd::Stufe::ordner) return {};
    return r;
  };
  if (!fs::exists(plugin_ordner, f)) {
    // A first installation: key pin, version and pointer appear together with the plug-in folder, in one rename.
    if (auto r = ersetzen(vorrat / kHerausgeberName, *schluessel + "\n"); !r)
      return abbruch(schreibfehler(pin, r.error()));
    if (auto r = ersetzen(vorrat / "aktuell.txt", m.fassung + "\n"); !r)
      return abbruch(schreibfehler(plugin_ordner / "aktuell.txt", r.error()));
    fs::rename(vorrat, plugin_ordner, f);
    if (f)
      return abbruch(
          ablage(fmt::format("{} liess sich nicht an seinen Platz legen: {}", neu.string(), datei::fehlertext(f))));
    (void)pd::ordner_sichern(*w);
    melden(Schritt::eingesetzt);
    melden(Schritt::umgestellt);
    return Eingespielt{std::move(m), gezaehlt, fingerabdruck(*schluessel), erstmals};
  }

  // The publisher is pinned before any version of its package can count as installed.
  if (erstmals) {
    if (auto r = ersetzen(pin, *schluessel + "\n"); !r) return abbruch(schreibfehler(pin, r.error()));
  }
  // The version being replaced is moved aside, not deleted, until the pointer names the new one; loading uses
  // the moved copy while the version folder is missing. A copy moved aside by an attempt cut short is the only
  // whole one while the version folder is missing, so it stays.
  if (fs::exists(fassung_ordner, f)) {
    weg(alt);
    fs::rename(fassung_ordner, alt, f);
    if (f)
      return std::unexpected(ablage(fmt::format(
          "Die Fassung {} liegt schon da und liess sich nicht ersetzen ({}). Wahrscheinlich benutzt Vexo Pavon sie "
          "gerade — bitte neu starten und noch einmal einspielen. Das entpackte Paket liegt bereit unter {}.",
          m.fassung, datei::fehlertext(f), neu.string())));
    (void)pd::ordner_sichern(plugin_ordner);
  }
  melden(Schritt::beiseite);
  fs::rename(neu, fassung_ordner, f);
  if (f) {
    std::error_code g;
    if (fs::exists(alt, g) && !fs::exists(fassung_ordner, g)) fs::rename(alt, fassung_ordner, g);
    return std::unexpected(
        ablage(fmt::format("{} liess sich nicht an seinen Platz legen: {}", neu.string(), datei::fehlertext(f))));
  }
  (void)pd::ordner_sichern(plugin_ordner);
  melden(Schritt::eingesetzt);
  if (auto r = ersetzen(plugin_ordner / "aktuell.txt", m.fassung + "\n"); !r)
    return std::unexpected(schreibfehler(plugin_ordner / "aktuell.txt", r.error()));
  melden(Schritt::umgestellt);
  weg(vorrat);
  // Leftovers of this and earlier attempts; other version folders stay, and one that an attempt cut short left
  // only aside comes back.
  std::vector<std::string> reste;
  for (fs::directory_iterator it(plugin_ordner, f), ende; !f && it != ende; it.increment(f)) {
    const auto n = it->path().filename().native();
    if (n.starts_with(".neu-") || n.starts_with(".alt-")) reste.push_back(n);
  }
  for (const auto& n : reste) {
    std::error_code g;
    const auto fassung = std::string_view(n).substr(5);
    if (n.starts_with(".alt-") && fassung_pruefen(fassung, "fassung") && !fs::exists(plugin_ordner / fassung, g)) {
      fs::rename(plugin_ordner / n, plugin_ordner / fassung, g);
    } else {
      weg(plugin_ordner / n);
    }
  }
  return Eingespielt{std::move(m), gezaehlt, fingerabdruck(*schluessel), erstmals};
}

}  // namespace korbel_app::plugin
