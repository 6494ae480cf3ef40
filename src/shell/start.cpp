#include "shell/befehle/schriften.hpp"
#include "shell/editor/zustand.hpp"
#include "shell/start.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "auth/speicher.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/befehle/assistent_warteschlange.hpp"
#include "shell/befehle/plugins.hpp"
#include "shell/werkzeug.hpp"
#include "shell/betrachter.hpp"
#include "shell/dateien/fach.hpp"
#include "shell/dateien/medienserver.hpp"
#include "app/anbindungen.hpp"
#include "app/plugin/reste.hpp"
#include "app/uebernahme.hpp"
#include "shell/app_state.hpp"
#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/erprobung.hpp"
#include "shell/dienste/datenschutz.hpp"
#include "shell/einrichten.hpp"
#include "shell/einzelinstanz.hpp"
#include "shell/front/start.hpp"
#include "shell/konten/anmeldedienst.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/konten/entdeckung.hpp"
#include "shell/konten/kerne.hpp"
#include "shell/konten/volltextaufbau.hpp"
#include "shell/konten/waechter.hpp"
#include "ews/transport.hpp"
#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"
#include "shell/startmessung.hpp"
#include "shell/verteiler.hpp"

namespace korbel::start {

namespace api = korbel_app::api;
namespace fs = std::filesystem;

std::expected<Optionen, std::string> argumente_lesen(int argc, const char* const* argv) {
  Optionen o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (a == "--port" && i + 1 < argc) {
      std::string_view wert = argv[++i];
      auto [ende, fehler] = std::from_chars(wert.data(), wert.data() + wert.size(), o.port);
      if (fehler != std::errc{} || ende != wert.data() + wert.size()) {
        return std::unexpected(fmt::format("Die Portnummer „{}“ ist keine Zahl von 0 bis 65535.", wert));
      }
    } else {
      return std::unexpected(fmt::format("Unbekannte Angabe „{}“. Aufruf: korbel [--browser] [--port NUMMER]", a));
    }
  }
  return o;
}

fs::path datenverzeichnis() {
  // An empty or relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "KORBEL";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local/share" / "KORBEL";
  return fs::current_path() / "KORBEL";
}

namespace {

/// How long a start waits, beyond the wait for the calls under way, for a program that ends to let go of the data
/// directory (it writes the last state and closes its window's processes).
constexpr std::chrono::milliseconds kEndeNachWarten{3000};

// What the user can do when the mailbox file cannot be used, by what keeps it from being used.
std::string was_tun(std::optional<korbel_store::Ursache> ursache) {
  using korbel_store::Ursache;
  constexpr std::string_view ersetzen =
      "Was du tun kannst: Vexo Pavon beenden und eine Sicherung von korbel.db an ihre Stelle legen — oder die Datei "
      "beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon beim nächsten "
      "Start mit einer neuen Datei und holt die Post erneut vom Server.";
  if (!ursache) return "Was du tun kannst: prüfen, ob der Ordner zugänglich ist, und Vexo Pavon neu starten.";
  switch (*ursache) {
    case Ursache::beschaedigt:
    case Ursache::fremd: return std::string(ersetzen);
    case Ursache::protokoll:
      return "Was du tun kannst: Vexo Pavon beenden und die Dateien neben korbel.db, deren Name mit „korbel.db-“ "
             "beginnt, beiseitelegen (umbenennen oder in einen anderen Ordner verschieben); dann beginnt Vexo Pavon "
             "beim nächsten Start mit einer neuen Datei und holt die Post erneut vom Server.";
    case Ursache::gesperrt:
      return "Was du tun kannst: das Programm beenden, das die Datei offen hält, und Vexo Pavon neu starten.";
    case Ursache::voll: return "Was du tun kannst: Platz auf dem Datenträger schaffen und Vexo Pavon neu starten.";
    case Ursache::zugriff:
      return "Was du tun kannst: deinem Benutzerkonto Lese- und Schreibrechte auf die Datei und ihren Ordner geben und "
             "Vexo Pavon neu starten.";
    case Ursache::ordner:
      return "Was du tun kannst: dafür sorgen, dass der Ordner beschrieben werden darf (den Datenträger beschreibbar "
             "einbinden oder deinem Benutzerkonto Schreibrechte geben), und Vexo Pavon neu starten.";
    case Ursache::datentraeger:
      return "Was du tun kannst: prüfen, ob der Datenträger angeschlossen und in Ordnung ist, und Vexo Pavon neu "
             "starten; bleibt der Fehler, eine Sicherung von korbel.db an ihre Stelle legen.";
    case Ursache::speicher: return "Was du tun kannst: andere Programme schließen und Vexo Pavon neu starten.";
    case Ursache::sonst: break;
  }
  return "Was du tun kannst: Vexo Pavon neu starten; bleibt der Fehler, eine Sicherung von korbel.db an ihre Stelle "
         "legen oder die Datei beiseitelegen, damit Vexo Pavon mit einer neuen beginnt.";
}

// Whether the mailbox file could not be used for want of space: SQLite says so, or it reports an input or output
// error while the disk of the data directory has no block left (a full disk reaches SQLite so when its
// shared-memory file cannot grow).
bool platz_fehlt(const fs::path& verzeichnis, const api::ApiError& fehler) {
  const auto* s = fehler.als<api::api_fehler::Store>();
  if (s == nullptr) return false;
  const korbel_store::Ursache ursache = s->fehler.ursache();
  if (ursache == korbel_store::Ursache::voll) return true;
  if (ursache != korbel_store::Ursache::datentraeger) return false;
  struct statvfs platte {};
  return ::statvfs(verzeichnis.c_str(), &platte) == 0 && platte.f_bavail == 0;
}

}  // namespace

std::string fluechtig_hinweis(const fs::path& verzeichnis, const api::ApiError& fehler) {
  std::string was;
  std::string rat;
  if (const auto* s = fehler.als<api::api_fehler::Store>()) {
    const bool voll = platz_fehlt(verzeichnis, fehler);
    was = fmt::format("Die Postfachdatei {} lässt sich nicht öffnen: {}.", (verzeichnis / "korbel.db").string(),
                      voll ? "der Datenträger ist voll" : s->fehler.grund());
    rat = was_tun(voll ? korbel_store::Ursache::voll : s->fehler.ursache());
  } else if (fehler.ist<api::api_fehler::Search>()) {
    was = fmt::format("Die Ablage unter {} lässt sich nicht öffnen: ihr Suchindex ist nicht lesbar.",
                      verzeichnis.string());
    rat =
        "Was du tun kannst: Vexo Pavon beenden und den Ordner index darin beiseitelegen (umbenennen oder "
        "verschieben); beim nächsten Start legt Vexo Pavon einen neuen an und füllt ihn aus der Postfachdatei.";
  } else {
    was = fmt::format("Die Ablage unter {} lässt sich nicht öffnen.", verzeichnis.string());
    rat = was_tun(std::nullopt);
  }
  return fmt::format(
      "{} Vexo Pavon lässt sie unverändert und arbeitet nur im Arbeitsspeicher weiter — was in dieser Sitzung "
      "geschieht, ist nach dem Beenden verloren. {}\n{}",
      was, rat, fehler.text());
}

std::string beschaedigt_hinweis(const fs::path& verzeichnis) {
  return fmt::format(
      "Die Postfachdatei {} ist beschädigt: ein Teil von ihr lässt sich nicht mehr lesen. Vexo Pavon lässt sie "
      "unverändert — es schreibt nichts mehr hinein und zeigt nur, was sich noch lesen lässt; was in dieser Sitzung "
      "ankommt, wird nicht gespeichert. {}",
      (verzeichnis / "korbel.db").string(), was_tun(korbel_store::Ursache::beschaedigt));
}

// ---- the program's own services ----

bool Dienste::datenschutz_vorbereiten(const fs::path& verzeichnis) {
  return datenschutz::vorbereiten(verzeichnis, fehlerausgabe());
}

std::optional<api::ApiError> Dienste::ablage_pruefen(const fs::path& verzeichnis) {
  // Nothing of the store can be kept in a folder that cannot be written: said before SQLite says it in its words.
  if (::access(verzeichnis.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    const bool nur_lesen = errno == EROFS;
    return api::ApiError(korbel_store::StoreError::db(
        fmt::format("der Ordner {} {}", verzeichnis.string(),
                    nur_lesen ? "liegt auf einem schreibgeschützten Datenträger" : "darf nicht beschrieben werden"),
        korbel_store::code_ordner_schreibgeschuetzt));
  }
  // A moment's wait: at start nothing of this program holds the file, so a lock is another program's.
  auto store = korbel_store::Store::open((verzeichnis / "korbel.db").string(), std::chrono::milliseconds(500));
  if (!store) return api::ApiError(std::move(store.error()));
  return std::nullopt;
}

api::ApiErgebnis<std::optional<api::Verbindung>> Dienste::gemerkte_verbindung(const fs::path& verzeichnis) {
  return api::gemerkte_verbindung(verzeichnis);
}

std::shared_ptr<Anmeldedienst> Dienste::anmeldedienst() {
  static auto dienst = anmeldedienst_aus_umgebung(
      std::make_shared<korbel_auth::speicher::Anmeldespeicher>(korbel_plattform::schluesselbund::secret_service()));
  return dienst;
}

std::expected<std::optional<std::string>, std::string> Dienste::kennwort(const std::string& konto) {
  return ews_kennwort(*anmeldedienst(), konto);
}

std::expected<api::Api, std::string> Dienste::kern_fuer(const fs::path& verzeichnis, const api::Verbindung& verbindung,
                                                        const std::optional<std::string>& kennwort) {
  const std::shared_ptr<const Anmeldedienst> dienst = anmeldedienst();
  if (const auto* ews = std::get_if<api::Verbindung::Ews>(&verbindung.wert)) {
    if (!kennwort)
      return std::unexpected(fmt::format("Für {} liegt kein EWS-Kennwort mehr vor. Bitte neu verbinden.", ews->konto));
    return korbel::kern_fuer_ews(dienst, verzeichnis, ews->konto, ews->server, ews->benutzer, *kennwort);
  }
  if (const auto* eas = std::get_if<api::Verbindung::ActiveSync>(&verbindung.wert)) {
    // ActiveSync is no longer spoken: the same server is reached over EWS, and the connection is rewritten so.
    if (!kennwort)
      return std::unexpected(fmt::format("Für {} liegt kein EWS-Kennwort mehr vor. Bitte neu verbinden.", eas->konto));
    auto endpunkt = korbel_ews::transport::endpunkt_vom_wirt(eas->server);
    if (!endpunkt) endpunkt = korbel_ews::transport::adresse_normalisieren(eas->server);
    if (!endpunkt) return std::unexpected(endpunkt.error());
    auto kern = korbel::kern_fuer_ews(dienst, verzeichnis, eas->konto, *endpunkt, eas->benutzer, *kennwort);
    if (!kern) return kern;
    if (auto r = kern->haupt_auf_ews_merken(*endpunkt); !r) return std::unexpected(r.error().text());
    return kern;
  }
  return korbel::kern_fuer(dienst, verzeichnis, verbindung.konto());
}

std::optional<api::ModellEinstellung> Dienste::gemerktes_modell(const fs::path& verzeichnis) {
  return api::gemerktes_modell(verzeichnis);
}

std::optional<std::string> Dienste::modell_schluessel() {
  auto schluessel = ews_kennwort(*anmeldedienst(), "korbel:modell");
  return schluessel ? *schluessel : std::nullopt;
}

std::vector<std::string> Dienste::geteilte_anbinden(api::Api& kern, const api::Verbindung& verbindung,
                                                    const std::string& kennwort) {
  // Shared Graph mailboxes came with the core; the shared EWS ones need the owner's password.
  if (!std::holds_alternative<api::Verbindung::Ews>(verbindung.wert) || !kern.ablage()) return {};
  return geteilte_anbinden_alle(kern, *kern.ablage(), verbindung.konto(), kennwort);
}

void Dienste::ews_freigaben(api::Api& kern, const api::Verbindung::Ews& verbindung, const std::string& kennwort) {
  if (!kern.ablage()) return;
  auto gefunden = ews_freigaben_vorbereiten(*kern.ablage(), verbindung.konto, verbindung.server, verbindung.benutzer,
                                            kennwort, fehlerausgabe());
  ews_freigaben_anbinden(kern, std::move(gefunden), verbindung.konto, verbindung.server, verbindung.benutzer,
                         fehlerausgabe());
}

void Dienste::waechter_starten(AppState& zustand, const api::Verbindung::Ews& verbindung, const std::string& kennwort) {
  push_ews_starten(zustand, verbindung.konto, verbindung.server, verbindung.benutzer, kennwort);
  geteilt_push_starten(zustand, verbindung.konto, kennwort);
  freigaben_entdecken_starten(zustand, verbindung.konto, verbindung.server, verbindung.benutzer, kennwort);
}

void Dienste::hintergrund_starten(AppState& zustand) {
  // The assessment queue works on the UI's reader, before the full-text backfill starts.
  warteschlange_starten(AssistGriffe::aus(zustand), Laufzeit::gemeinsam());
  volltext_aufbau_starten(zustand.leser, zustand.hinweis);
  anhaenge_aufraeumen_starten(Laufzeit::gemeinsam(), zustand.hinweis);
  // The search index is re-fed batch by batch under the core's lock; the thread lives as long as the process.
  std::thread([kern = zustand.kern] { (void)api::index_nachspeisen(*kern, std::stop_token{}); }).detach();
}

api::ApiErgebnis<api::Api> Dienste::ohne_konto(const std::optional<fs::path>& verzeichnis) {
  return api::Api::ohne_konto(verzeichnis);
}

api::ApiErgebnis<korbel_app::sicht::Leser> Dienste::leser_oeffnen(const fs::path& verzeichnis) {
  return korbel_app::sicht::Leser::oeffnen(verzeichnis);
}

api::ApiErgebnis<korbel_app::sicht::Leser> Dienste::leser_fluechtig() { return korbel_app::sicht::Leser::fluechtig(); }

namespace {
// Hands the set-up callback to front-end options that take one.
template <class O>
void eingerichtet_setzen(O& optionen, std::function<void(Oberflaeche&)> eingerichtet) {
  if constexpr (requires { optionen.eingerichtet = eingerichtet; }) optionen.eingerichtet = std::move(eingerichtet);
}
}  // namespace

void Dienste::oberflaeche_vorbereiten(const Optionen& optionen, const fs::path& verzeichnis,
                                      const std::function<void()>& derweil) {
  if (optionen.browser || !desktop_verfuegbar()) return derweil();
  desktop_vorbereiten(DesktopOptionen{verzeichnis / "webview", {}}, derweil);
}

int Dienste::oberflaeche(Befehlsziel& ziel, std::function<void(Oberflaeche&)> eingerichtet, const Optionen& optionen,
                         const fs::path& verzeichnis) {
  if (!optionen.browser && desktop_verfuegbar()) {
    DesktopOptionen o;
    o.datenordner = verzeichnis / "webview";
    eingerichtet_setzen(o, std::move(eingerichtet));
    return desktop_starten(ziel, o);
  }
  BrowserOptionen o;
  o.port = optionen.port;
  o.portdatei = verzeichnis / "browser-port";
  // The page that opens at the new port reads why it starts afresh in its status panel; a notice of the start that is
  // already there (a failed update, a store that could not be opened) stays, and standard error has this one.
  o.hinweisen = [](std::string text) {
    if (AppState* zustand = programmzustand(); zustand && zustand->hinweis) {
      if (auto h = zustand->hinweis->sperren(); h && !**h) **h = std::move(text);
    }
  };
  // The page is there once a browser opens it, which may be never: that is no fault of a new program file on trial —
  // once the front-end has served the page to itself, which a working one does at once. Once a browser's script has
  // opened it, the page must be answered within the start's time as the desktop window's must.
  eingerichtet_setzen(o, [eingerichtet = std::move(eingerichtet)](Oberflaeche& oberflaeche) {
    if (eingerichtet) eingerichtet(oberflaeche);
    oberflaeche.beim_bedienen([] { aktualisierung::seite_erwarten(); });
    oberflaeche.beim_oeffnen([] { aktualisierung::seite_geoeffnet(); });
  });
  return browser_starten(ziel, o);
}

std::ostream& Dienste::fehlerausgabe() { return std::cerr; }

// ---- start-up ----

namespace {

bool mit_kennwort(const api::Verbindung& v) { return !std::holds_alternative<api::Verbindung::Graph>(v.wert); }

// Builds the core for the remembered connection; every failure ends in a core without mailbox, over the
// data directory when that opens, else in memory. None when not even that can be made.
// The store of the data directory cannot be opened and the program goes on in memory: the notice says why, and the
// state keeps it for the status, which a later notice does not replace.
void fluechtig_melden(AppState& zustand, const fs::path& verzeichnis, const api::ApiError& fehler) {
  zustand.fluechtig_grund = fluechtig_hinweis(verzeichnis, fehler);
  hinweis_setzen(zustand.hinweis, *zustand.fluechtig_grund);
}

std::optional<api::Api> kern_bauen(Dienste& d, const fs::path& verzeichnis,
                                   const std::optional<api::Verbindung>& verbindung, AppState& zustand,
                                   const std::optional<api::ApiError>& unbrauchbar) {
  auto& fehler = d.fehlerausgabe();
  const auto& hinweis = zustand.hinweis;
  std::string grund;
  std::optional<api::ApiError> ablagefehler;
  if (unbrauchbar) {
    grund = unbrauchbar->text();
    ablagefehler = unbrauchbar;
  } else if (!verbindung) {
    auto kern = d.ohne_konto(verzeichnis);
    if (kern) return std::move(*kern);
    grund = kern.error().text();
    ablagefehler = std::move(kern.error());
  } else {
    std::optional<std::string> kennwort;
    if (mit_kennwort(*verbindung)) {
      auto k = d.kennwort(verbindung->konto());
      if (!k) {
        grund = k.error();
      } else if (!*k) {
        grund = fmt::format("Fuer {} liegt kein Kennwort mehr vor. Bitte neu verbinden.", verbindung->konto());
      } else {
        kennwort = std::move(*k);
      }
    }
    if (grund.empty()) {
      auto kern = d.kern_fuer(verzeichnis, *verbindung, kennwort);
      if (kern) {
        if (std::holds_alternative<api::Verbindung::ActiveSync>(verbindung->wert)) {
          hinweis_setzen(hinweis,
                         "Dieses Postfach war über ActiveSync verbunden — das wurde entfernt. Der Abgleich läuft "
                         "jetzt über EWS; der Bestand wird einmal frisch geholt.");
        }
        return std::move(*kern);
      }
      grund = kern.error();
    }
    if (mit_kennwort(*verbindung)) hinweis_setzen(hinweis, grund);
  }
  if (!ablagefehler) {
    // The UI reads the stored mail of this directory on its own connection; the core must see the same store.
    auto kern = d.ohne_konto(verzeichnis);
    if (kern) {
      fehler << fmt::format("Das Postfach ließ sich nicht anbinden: {}\nVexo Pavon startet ohne Postfach.\n", grund);
      return std::move(*kern);
    }
    grund = kern.error().text();
    ablagefehler = std::move(kern.error());
  }
  // Whatever reaches the core from now on is lost at exit: the user reads so in the window, not only here.
  fluechtig_melden(zustand, verzeichnis, *ablagefehler);
  if (platz_fehlt(verzeichnis, *ablagefehler)) {
    // Another program holding the file is no question here: the disk is full, and the user reads that.
    fehler << fmt::format(
        "Die Ablage unter {} ließ sich nicht öffnen: Der Datenträger ist voll.\nVexo Pavon startet jetzt flüchtig "
        "weiter — was hier ankommt, überlebt das Fenster nicht. Ist wieder Platz frei, öffnet der nächste Start die "
        "Ablage wieder.\n",
        verzeichnis.string());
  } else {
    // The database's own words (English) stay in the window's details; here the reason is German.
    if (const auto* s = ablagefehler->als<api::api_fehler::Store>()) grund = "Speicher: " + s->fehler.grund();
    fehler << fmt::format(
        "Die Ablage unter {} liess sich nicht oeffnen: {}\n                 Laeuft Vexo Pavon bereits? Es startet "
        "jetzt fluechtig weiter —                  was hier ankommt, ueberlebt das Fenster nicht.\n",
        verzeichnis.string(), grund);
  }
  auto kern = d.ohne_konto(std::nullopt);
  if (kern) return std::move(*kern);
  fehler << "Ein Kern im Arbeitsspeicher muss sich einrichten lassen\n";
  return std::nullopt;
}

// The embedding model named in the store's `llm_einbett_modell`, at the remembered model's endpoint, keeping
// the index's vector width. A blank setting or a store error installs nothing.
void einbettung_einsetzen(api::Api& kern, const api::ModellEinstellung& einstellung,
                          const std::optional<std::string>& schluessel,
                          const Geteilt<std::optional<std::string>>& hinweis) {
  auto name = kern.store().meta("llm_einbett_modell");
  if (!name || !*name) return;
  auto anfang = (*name)->find_first_not_of(" \t\r\n");
  if (anfang == std::string::npos) return;
  auto ende = (*name)->find_last_not_of(" \t\r\n");
  auto modell = (*name)->substr(anfang, ende - anfang + 1);
  auto anbieter = korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(einstellung.url, modell, schluessel,
                                                                          std::chrono::seconds(45));
  auto r = kern.einbetter_setzen(std::move(anbieter), kern.index().vektorbreite());
  if (!r)
    hinweis_setzen(hinweis, fmt::format("Das Einbettungsmodell liess sich nicht einsetzen: {}", r.error().text()));
}

// Everything the dispatcher reads: the core, the keychain's shared mailboxes, the model, the readers, the
// watchers and the background work, then the dispatcher itself (kept in `halter` with its state). nullptr when
// neither a core nor a reader could be set up (the reason is written to the error output).
// `unbrauchbar`: why the data directory's korbel.db cannot be used, when it cannot; it is then not opened again.
Verteiler* zustand_aufbauen(Dienste& d, const fs::path& verzeichnis, const std::optional<api::Verbindung>& verbindung,
                            std::unique_ptr<AppState> zustand,
                            std::vector<std::pair<std::unique_ptr<AppState>, std::unique_ptr<Verteiler>>>& halter,
                            const std::optional<api::ApiError>& unbrauchbar) {
  auto& fehler = d.fehlerausgabe();
  std::optional<api::Api> kern = kern_bauen(d, verzeichnis, verbindung, *zustand, unbrauchbar);
  if (!kern) return nullptr;
  startmessung::markieren("kern");

  // Read again: building the core rewrites an ActiveSync connection as EWS.
  std::optional<api::Verbindung> zweite;
  if (!unbrauchbar) {
    if (auto v = d.gemerkte_verbindung(verzeichnis)) zweite = std::move(*v);
  }
  const auto* ews = zweite ? std::get_if<api::Verbindung::Ews>(&zweite->wert) : nullptr;
  if (zweite && mit_kennwort(*zweite)) {
    auto kennwort = d.kennwort(zweite->konto());
    if (!kennwort) {
      hinweis_setzen(zustand->hinweis, fmt::format("Anmeldespeicher nicht lesbar: {}", kennwort.error()));
    } else if (*kennwort) {
      for (auto& text : d.geteilte_anbinden(*kern, *zweite, **kennwort)) hinweis_setzen(zustand->hinweis, text);
    }
    if (ews) {
      if (auto nochmal = d.kennwort(zweite->konto()); nochmal && *nochmal) d.ews_freigaben(*kern, *ews, **nochmal);
    }
  }

  zustand->modell = geteilt<ModellSlot>();
  // A korbel.db that cannot be used is not opened again (another program's lock would hold the start up once more).
  if (auto einstellung = unbrauchbar ? std::nullopt : d.gemerktes_modell(verzeichnis)) {
    auto schluessel = d.modell_schluessel();
    if (schluessel && schluessel->empty()) schluessel.reset();
    auto anbieter = api::modell_anbieter(*einstellung, schluessel);
    kern->modell_tauschen(anbieter);
    if (auto slot = zustand->modell->sperren()) **slot = anbieter;
    einbettung_einsetzen(*kern, *einstellung, schluessel, zustand->hinweis);
  }
  zustand->modell_gesetzt = geteilt<bool>(kern->modell() != nullptr);

  zustand->stand = std::make_shared<std::atomic<std::uint64_t>>(0);
  zustand->vordergrund = std::make_shared<std::atomic<std::uint64_t>>(0);
  zustand->fortschritt = geteilt<korbel_app::dto::FortschrittDto>();
  zustand->push_haupt = geteilt<std::optional<Hintergrundgriff>>();
  zustand->push_geteilt = geteilt<std::vector<Hintergrundgriff>>();
  zustand->entdeckung = geteilt<std::optional<Hintergrundgriff>>();
  zustand->letzter_status = geteilt<std::optional<korbel_app::dto::StatusDto>>();
  // A damaged page of the file may show long after it opened, on any call: the window says so then. A core that
  // already lives in memory for it has said why.
  zustand->schaden_grund = geteilt<std::optional<std::string>>();
  if (!zustand->fluechtig_grund)
    korbel_store::sqlite::beschaedigung_beobachten([datei = verzeichnis / "korbel.db", verzeichnis,
                                                    hinweis = zustand->hinweis,
                                                    grund = zustand->schaden_grund](const std::string& name) {
      std::error_code ec;
      if (!fs::equivalent(datei, name, ec)) return;
      const auto text = beschaedigt_hinweis(verzeichnis);
      if (auto g = grund->sperren()) **g = text;
      hinweis_setzen(hinweis, text);
    });

  // The window shows the empty mailbox of memory; the notice already says why.
  auto leser = unbrauchbar ? d.leser_fluechtig() : d.leser_oeffnen(verzeichnis);
  if (!leser && unbrauchbar) {
    fehler << "Ein Leser im Arbeitsspeicher muss sich einrichten lassen\n";
    return nullptr;
  }
  if (!leser) {
    fehler << fmt::format("Der lesende Zugang liess sich nicht oeffnen: {}\n", leser.error().text());
    // The window then shows an empty mailbox, and what the user does there is lost at exit: the notice says why.
    fluechtig_melden(*zustand, verzeichnis, leser.error());
    leser = d.leser_fluechtig();
    if (!leser) {
      fehler << "Ein Leser im Arbeitsspeicher muss sich einrichten lassen\n";
      return nullptr;
    }
  }
  startmessung::markieren("leser");
  zustand->leser = geteilt<Leser>(std::move(*leser));
  zustand->kern = std::make_shared<Kern>(std::move(*kern));

  if (ews) {
    if (auto kennwort = d.kennwort(ews->konto); kennwort && *kennwort) d.waechter_starten(*zustand, *ews, **kennwort);
  }

  if (unbrauchbar) {
    zustand->leser_hintergrund = zustand->leser;
  } else if (auto zweiter = d.leser_oeffnen(verzeichnis)) {
    zustand->leser_hintergrund = geteilt<Leser>(std::move(*zweiter));
  } else {
    zustand->leser_hintergrund = zustand->leser;
  }

  startmessung::markieren("dienste");
  d.hintergrund_starten(*zustand);
  startmessung::markieren("hintergrund");
  leistung::p().oeffnen(verzeichnis, produkt);
  // The editor package, the catalogue stored for it and the editing sessions, before any scheme is served.
  zustand->editor_paket = std::make_shared<const EditorPaket>(editor::paket_suchen());
  schriften_einrichten(*zustand, Laufzeit::gemeinsam(), fehler);
  zustand->bearbeitungen = korbel_app::bearbeitung::Bearbeitungen::neu();
  // Later: the remaining empty registries (mcp, offene, plugin_hol_stand) of their subsystems.
  zustand->mcp = std::make_shared<mcp::Zustand>(mcp::programm_umfeld(*zustand));
  zustand->plugin_hol_stand = geteilt<PluginHolStandDto>();
  if (!zustand->offene) zustand->offene = std::make_shared<werkzeug::Offene>();

  programmzustand_setzen(zustand.get());
  auto verteiler = std::make_unique<Verteiler>(zustand.get(), Laufzeit::gemeinsam());
  Verteiler* ziel = verteiler.get();
  halter.emplace_back(std::move(zustand), std::move(verteiler));
  return ziel;
}

// Takes the data directory's lock. Held by a program whose window is gone and that ends within moments, it waits for
// that program to let go; `antwort` is what the program holding it answered.
std::expected<Einzelinstanz, Einzelinstanz::Verweigert> sperren_oder_abwarten(const fs::path& verzeichnis,
                                                                              NachVorne& antwort) {
  auto instanz = Einzelinstanz::sperren(verzeichnis);
  if (instanz || instanz.error().lage != Einzelinstanz::Lage::belegt) return instanz;
  antwort = nach_vorne_bitten(verzeichnis);
  if (antwort != NachVorne::endet) return instanz;
  const auto bis = std::chrono::steady_clock::now() + kAufrufeAbwarten + kEndeNachWarten;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto wieder = Einzelinstanz::sperren(verzeichnis);
    if (wieder || wieder.error().lage != Einzelinstanz::Lage::belegt || std::chrono::steady_clock::now() >= bis) {
      return wieder;
    }
  }
}

}  // namespace

int run(const Optionen& optionen, Dienste& d) {
  auto& fehler = d.fehlerausgabe();
  const fs::path verzeichnis = d.verzeichnis();

  // A new data directory is the user's alone (0700); a failure shows when the directory is locked below.
  (void)datenschutz::verzeichnis_anlegen(verzeichnis);
  // Ends that would end the old program as well leave a new program file on trial.
  if (!d.datenschutz_vorbereiten(verzeichnis)) {
    aktualisierung::start_zurueckgeben();
    return 1;
  }

  auto antwort = NachVorne::niemand;
  auto instanz = sperren_oder_abwarten(verzeichnis, antwort);
  // A data directory that cannot be written cannot be written by a second program either: the start goes on without
  // the lock, in memory, and the window says why.
  const bool schreibgeschuetzt = !instanz && instanz.error().lage == Einzelinstanz::Lage::fehler &&
                                 ::access(verzeichnis.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES);
  if (!instanz && !schreibgeschuetzt) {
    aktualisierung::start_zurueckgeben();
    if (instanz.error().lage == Einzelinstanz::Lage::belegt) {
      if (antwort == NachVorne::geholt) {
        fehler << "Vexo Pavon läuft bereits — sein Fenster wurde nach vorne geholt.\n";
        return 0;
      }
      if (antwort == NachVorne::endet) {
        fehler << "Vexo Pavon wird gerade beendet — bitte gleich noch einmal starten.\n";
        return 1;
      }
      fehler << fmt::format("Vexo Pavon läuft bereits mit dem Datenverzeichnis {}. Bitte dort weiterarbeiten.\n",
                            verzeichnis.string());
      return 1;
    }
    fehler << fmt::format("Das Datenverzeichnis {} lässt sich nicht sperren: {}\n", verzeichnis.string(),
                          instanz.error().text);
    return 1;
  }
  if (instanz) instanz->zuhoeren([] { mit_anwendung([](Oberflaeche& o) { o.nach_vorne(); }); });
  // What a save cut short by a crash left in the data directory; nothing of this program writes there yet.
  korbel_app::anbindungen::Konfiguration::reste_raeumen(verzeichnis);
  // Plug-in removals and first installations cut short; nothing of this program installs yet.
  korbel_app::plugin::reste_raeumen();

  auto zustand = std::make_unique<AppState>();
  zustand->verzeichnis = verzeichnis;
  zustand->anmeldedienst = d.anmeldedienst();
  zustand->hinweis = geteilt<std::optional<std::string>>();
  // What lies in the place of the file encryption's record and cannot be read is said, and left as it is.
  if (auto schutz = datenschutz::stand(verzeichnis); schutz.unlesbar && schutz.fehler)
    hinweis_setzen(zustand->hinweis, *schutz.fehler);
  // A new program file on trial that cannot note its start runs unwatched: the window says so (standard error has).
  if (auto unbewacht = aktualisierung::unbewacht()) hinweis_setzen(zustand->hinweis, *unbewacht);
  // Started again instead of a new program file that failed: the user reads why, and its note goes once the window
  // has shown it.
  if (auto fehlschlag = aktualisierung::fehlschlag()) {
    auto text = fmt::format("Die Aktualisierung liess sich nicht einspielen: {}", *fehlschlag);
    hinweis_setzen(zustand->hinweis, text);
    zustand->hinweis_gezeigt = [text, einmal = std::make_shared<std::once_flag>()](const std::string& gezeigt) {
      if (gezeigt == text) std::call_once(*einmal, [] { aktualisierung::fehlschlag_gesehen(); });
    };
  }
  zustand->uebernahmen = korbel_app::uebernahme::Uebernahmen::neu();
  // Local videos play from the loopback media server, started on the viewer's first video.
  medienfreigabe_setzen(
      [](const fs::path& pfad, std::string_view art) { return medienserver().freigeben(pfad, std::string(art)); });

  // Tasks and jobs may still work on the state and the dispatcher after the front-end has ended; both live
  // until the process ends.
  static auto* bis_zum_ende = new std::vector<std::pair<std::unique_ptr<AppState>, std::unique_ptr<Verteiler>>>();
  // The remembered connection, the core, the readers and the background work are built off the UI thread while the
  // front-end starts its web view's processes and serves the page (reading the connection opens the store, and
  // creates it in a new data directory); the page's calls wait for the dispatcher. Nothing in it may need the UI
  // thread.
  Verteiler* ziel = nullptr;
  d.oberflaeche_vorbereiten(optionen, verzeichnis, [&] {
    std::optional<api::Verbindung> verbindung;
    const auto unbrauchbar = d.ablage_pruefen(verzeichnis);
    if (!unbrauchbar) {
      if (auto v = d.gemerkte_verbindung(verzeichnis)) {
        verbindung = std::move(*v);
      } else {
        hinweis_setzen(zustand->hinweis, v.error().text());
      }
    }
    ziel = zustand_aufbauen(d, verzeichnis, verbindung, std::move(zustand), *bis_zum_ende, unbrauchbar);
  });
  // Neither a core nor a reader, not even in memory: the previous release would not fare better here.
  if (ziel == nullptr) {
    aktualisierung::start_zurueckgeben();
    return 1;
  }
  // A start while this program waits for its calls under way (the browser front-end does so before it returns) is
  // told that it ends, and waits for it.
  if (instanz) ziel->beim_enden([&instanz] { instanz->enden(); });
  startmessung::markieren("oberflaeche");
  int status = d.oberflaeche(
      *ziel,
      [ziel](Oberflaeche& o) {
        ziel->einrichten(o);
        // This program has come up once the commands answered its page's first call: a new program file on trial
        // starts proving itself (the one it replaced stays until it has), and what an ended trial or an update cut
        // short left beside the program goes. An answer after its time of proving proves it.
        o.beim_ersten_aufruf([] {
          std::error_code f;
          if (auto programm = fs::read_symlink("/proc/self/exe", f); !f) aktualisierung::reste_entfernen(programm);
        });
        o.nach_jeder_antwort([] { aktualisierung::beantwortet(); });
        // New-mail notices from now on; mail that arrived before was synchronised without one.
        melder_setzen(korbel_plattform::desktop_benachrichtiger());
      },
      optionen, verzeichnis);
  // Ended before it came up for a reason the previous release shares (the window cannot open here, the port is
  // taken): the claim goes back. Otherwise it ended in order: before it came up that is no fault of the release
  // within its patience or while no browser opened its page, and a failure after that, however it ended.
  if (status != 0) aktualisierung::start_zurueckgeben();
  aktualisierung::ende_melden();
  // A fetch waiting out the server's request to wait does not hold the end up.
  programm_endet();
  // The window is gone: calls under way still finish before the process ends, so that a mail handed over is in the
  // outbox at the next start (the browser front-end has waited for them already).
  // A start meanwhile is told this program ends (and waits for it) instead of that a window came to the front.
  ziel->annahme_beenden(kAufrufeAbwarten);
  anwendung_beendet();
  if (status != 0 && status != 101) fehler << "Das Fenster liess sich nicht starten\n";
  return status;
}

}  // namespace korbel::start
