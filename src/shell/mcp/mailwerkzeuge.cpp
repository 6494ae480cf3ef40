// The three tools only MCP clients have: an attachment's content inline, an attachment saved into a local folder
// after the user's approval, and a prepared mail opened in a compose window.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/unicode.hpp"
#include "plattform/datei.hpp"
#include "shell/app_state.hpp"
#include "shell/dateien/ablegen.hpp"
#include "shell/dateien/namen.hpp"
#include "shell/mcp/mcp.hpp"

namespace korbel::mcp {

using json = nlohmann::json;

namespace {

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t zeichen(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s) n += (b & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string_view getrimmt(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

std::expected<std::string, std::string> anhang_feld(const json& argumente, std::string_view name) {
  auto it = argumente.find(std::string(name));
  if (it == argumente.end() || !it->is_string() || getrimmt(it->get_ref<const std::string&>()).empty() ||
      it->get_ref<const std::string&>().size() > 4096) {
    return std::unexpected(fmt::format("Das Feld „{}“ fehlt, ist leer oder zu lang.", name));
  }
  return std::string(getrimmt(it->get_ref<const std::string&>()));
}

// `arbeit`'s result; an exception that escapes it (memory run out over a large attachment, a failure thrown below)
// ends the call with `vorlage` around its description instead of the bare text of the runtime.
template <class F>
auto abgefangen(std::string_view vorlage, F&& arbeit) -> decltype(arbeit()) {
  try {
    return std::forward<F>(arbeit)();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(vorlage), korbel_plattform::datei::fehlertext(e)));
  } catch (...) {
    return std::unexpected(fmt::format(fmt::runtime(vorlage), "unbekannter Fehler"));
  }
}

// The bytes from the mailbox, then the settings looked at again.
std::expected<korbel_core::backend::Anhanginhalt, std::string> anhang_bytes(AppState& zustand, const AnhangInfo& info,
                                                                            std::string_view werkzeug,
                                                                            std::uint64_t fassung) {
  // The core is held only while the mailbox's handle is taken, never for the download itself.
  auto inhalt = abgefangen(
      "Das Holen des Anhangs brach ab: {}", [&]() -> std::expected<korbel_core::backend::Anhanginhalt, std::string> {
        auto geholt = korbel_app::api::anhang_holen(*zustand.kern, info.konto, info.kennung, info.anhang);
        if (!geholt) return std::unexpected(geholt.error().text());
        return std::move(*geholt);
      });
  if (!inhalt) return std::unexpected(inhalt.error());
  if (auto p = pruefen(*zustand.mcp, werkzeug, fassung); !p) return std::unexpected(p.error());
  return std::move(*inhalt);
}

bool als_text(std::string_view art, std::string_view name) {
  auto endet = [](std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
  };
  if (art.size() >= 5 && art.starts_with("text/")) return true;
  if (art == "application/csv" || art == "application/json" || endet(art, "+xml")) return true;
  if (art == "application/octet-stream" || art == "application/vnd.ms-excel") {
    std::string klein(name);
    for (auto& c : klein)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return endet(klein, ".csv");
  }
  return false;
}

std::string ersetzen(std::string s, std::string_view was, std::string_view durch) {
  for (std::size_t p = 0; (p = s.find(was, p)) != std::string::npos; p += durch.size()) s.replace(p, was.size(), durch);
  return s;
}

}  // namespace

std::expected<AnhangInfo, std::string> anhang_info(AppState& zustand, const json& argumente) {
  auto kennung = anhang_feld(argumente, "kennung");
  if (!kennung) return std::unexpected(kennung.error());
  auto anhang = anhang_feld(argumente, "anhang");
  if (!anhang) return std::unexpected(anhang.error());
  std::optional<std::string> konto;
  if (auto k = argumente.find("konto");
      k != argumente.end() && k->is_string() && !getrimmt(k->get_ref<const std::string&>()).empty())
    konto = std::string(getrimmt(k->get_ref<const std::string&>()));
  korbel_app::api::ApiErgebnis<std::optional<korbel_app::dto::MessageDetailDto>> nachricht =
      std::optional<korbel_app::dto::MessageDetailDto>{};
  {
    auto leser = zustand.leser->sperren();
    if (!leser) return std::unexpected(std::string(kUnklar));
    nachricht = konto ? (*leser)->message_von(*konto, *kennung) : (*leser)->message(*kennung);
  }
  if (!nachricht) return std::unexpected(nachricht.error().text());
  if (!*nachricht) return std::unexpected(std::string("Die Nachricht liegt hier nicht vor."));
  const auto& m = **nachricht;
  if (m.hasAttachments && m.anhaenge.empty())
    return std::unexpected(std::string(
        "Die Anhangliste dieser älteren Nachricht fehlt noch. Bitte die Nachricht zuerst in Vexo Pavon öffnen."));
  for (const auto& a : m.anhaenge)
    if (a.id == *anhang) return AnhangInfo{*kennung, *anhang, konto, a};
  return std::unexpected(std::string("Dieser Anhang gehört nicht zur angegebenen Nachricht."));
}

// ---- saving ----

namespace {

std::expected<std::string, std::string> ordner_aufloesen(std::string_view ordner) {
  char puffer[PATH_MAX];
  if (!::realpath(std::string(ordner).c_str(), puffer))
    return std::unexpected(fmt::format("„{}“ liess sich nicht aufloesen: {}", ordner, std::strerror(errno)));
  struct stat st {};
  if (::stat(puffer, &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("„{}“ ist kein Ordner.", ordner));
  return std::string(puffer);
}

}  // namespace

std::expected<std::string, std::string> datei_ablegen(std::string_view ordner, std::string_view name,
                                                      std::string_view bytes) {
  auto aufgeloest = ordner_aufloesen(ordner);
  if (!aufgeloest) return std::unexpected(aufgeloest.error());
  // The folder approved is the folder written to: a link swapped in meanwhile is refused.
  if (*aufgeloest != ordner)
    return std::unexpected(
        fmt::format("„{}“ zeigt aus „{}“ hinaus — dorthin schreibt Vexo Pavon nicht.", name, ordner));
  return korbel::datei_ablegen(*aufgeloest, name,
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false);
}

std::expected<json, std::string> anhang_speichern(AppState& zustand, const json& argumente, std::uint64_t fassung,
                                                  std::stop_token abbruch) {
  auto info = anhang_info(zustand, argumente);
  if (!info) return std::unexpected(info.error());
  auto ordner = anhang_feld(argumente, "ordner");
  if (!ordner) return std::unexpected(ordner.error());
  std::string gewuenscht;
  if (auto d = argumente.find("dateiname"); d != argumente.end() && d->is_string()) gewuenscht = d->get<std::string>();
  auto name = korbel::ablagename(gewuenscht, info->dto.name);
  if (!name) return std::unexpected(name.error());
  const auto zu_gross = fmt::format("Der Anhang ist zum Speichern zu groß (maximal {} MiB).", kSpeicherGrenze >> 20);
  if (info->dto.groesse > kSpeicherGrenze) return std::unexpected(zu_gross);
  auto aufgeloest = ordner_aufloesen(*ordner);
  if (!aufgeloest) return std::unexpected(aufgeloest.error());

  // An outside program writes to this machine's disk only once the user saw where and what.
  json gezeigt = argumente;
  gezeigt["ordner"] = *aufgeloest;
  gezeigt["dateiname"] = *name;
  auto frage = fmt::format("Anhang „{}“ im Ordner „{}“ speichern?", *name, *aufgeloest);
  if (auto ja = freigabe_erfragen(*zustand.mcp, "mail.anhang_speichern", frage, gezeigt, abbruch); !ja)
    return std::unexpected(ja.error());
  if (abbruch.stop_requested()) return std::unexpected(std::string(kAbgelehnt));
  if (auto p = pruefen(*zustand.mcp, "mail.anhang_speichern", fassung); !p) return std::unexpected(p.error());
  auto inhalt = anhang_bytes(zustand, *info, "mail.anhang_speichern", fassung);
  if (!inhalt) return std::unexpected(inhalt.error());
  if (inhalt->content.size() > kSpeicherGrenze) return std::unexpected(zu_gross);
  if (auto p = pruefen(*zustand.mcp, "mail.anhang_speichern", fassung); !p) return std::unexpected(p.error());
  auto pfad = abgefangen("Das Speichern des Anhangs brach ab: {}", [&] {
    auto p = datei_ablegen(*aufgeloest, *name, inhalt->content);
    // Marks the file as downloaded from outside; a file system without extended attributes just has no mark.
    static constexpr std::string_view herkunft = "mcp:mail.anhang_speichern";
    if (p) (void)::setxattr(p->c_str(), "user.xdg.origin.url", herkunft.data(), herkunft.size(), 0);
    return p;
  });
  if (!pfad) return std::unexpected(pfad.error());
  return json{{"gespeichert", true}, {"pfad", *pfad}, {"groesse", inhalt->content.size()}};
}

std::expected<json, std::string> anhang_laden(AppState& zustand, const json& argumente, std::uint64_t fassung) {
  auto info = anhang_info(zustand, argumente);
  if (!info) return std::unexpected(info.error());
  const std::string zu_gross =
      "Der Anhang ist für die MCP-Antwort zu groß (maximal 5 MiB). Bitte mail.anhang_speichern verwenden.";
  if (info->dto.groesse > kInlineGrenze) return std::unexpected(zu_gross);
  auto inhalt = anhang_bytes(zustand, *info, "mail.anhang_laden", fassung);
  if (!inhalt) return std::unexpected(inhalt.error());
  if (inhalt->content.size() > kInlineGrenze) return std::unexpected(zu_gross);
  const auto& art = inhalt->content_type;
  const bool text = als_text(art, info->dto.name) && korbel_basis::unicode::ist_gueltig(inhalt->content);
  return json{{"name", info->dto.name},
              {"art", art},
              {"groesse", inhalt->content.size()},
              {"kodierung", text ? "utf-8" : "base64"},
              {"inhalt", text ? inhalt->content : korbel_basis::base64::kodieren(inhalt->content)}};
}

// ---- compose window ----

std::string absatz_html(std::string_view text) {
  std::string html;
  std::size_t anfang = 0;
  while (true) {
    const auto ende = text.find('\n', anfang);
    std::string zeile(text.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang));
    zeile = ersetzen(ersetzen(ersetzen(std::move(zeile), "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
    if (zeile.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
      html += "<div><br></div>";
    } else {
      html += "<div>" + zeile + "</div>";
    }
    if (ende == std::string_view::npos) break;
    anfang = ende + 1;
  }
  return html;
}

std::expected<nlohmann::ordered_json, std::string> fenster_inhalt(const json& argumente) {
  auto text_von = [&](const char* name) -> std::string {
    auto it = argumente.find(name);
    return it != argumente.end() && it->is_string() ? std::string(getrimmt(it->get_ref<const std::string&>())) : "";
  };
  const auto betreff = text_von("betreff");
  const auto text = text_von("text");
  if (betreff.empty() || zeichen(betreff) > 500 || text.empty() || zeichen(text) > 100'000)
    return std::unexpected(std::string("Betreff und Text sind erforderlich (maximal 500 bzw. 100.000 Zeichen)."));
  std::string an;
  if (auto it = argumente.find("an"); it != argumente.end()) {
    if (!it->is_array() || it->size() > 50)
      return std::unexpected(std::string("Empfänger müssen eine Liste mit höchstens 50 Adressen sein."));
    for (const auto& e : *it) {
      if (!e.is_string() || e.get_ref<const std::string&>().size() > 320)
        return std::unexpected(std::string("Ungültiger Empfänger."));
      if (!an.empty()) an += ", ";
      an += e.get<std::string>();
    }
  }
  if (text_von("konto").size() > 320) return std::unexpected(std::string("Die Postfachkennung ist zu lang."));
  nlohmann::ordered_json inhalt;
  inhalt["an"] = an;
  inhalt["cc"] = "";
  inhalt["bcc"] = "";
  inhalt["betreff"] = betreff;
  inhalt["html"] = absatz_html(text);
  inhalt["mailId"] = "";
  inhalt["konto"] = text_von("konto");
  inhalt["modus"] = "antwort";
  return inhalt;
}

std::expected<json, std::string> fenster_oeffnen(Zustand& z, const json& argumente, std::uint64_t fassung) {
  auto inhalt = fenster_inhalt(argumente);
  if (!inhalt) return std::unexpected(inhalt.error());
  auto geheim = korbel_mcp::secret();
  if (!geheim) return std::unexpected(geheim.error());
  const std::string token = "mcp-" + *geheim;
  const std::string label = "verfassen-" + token;
  {
    auto lauf = z.lauf.sperren();
    if (!lauf) return std::unexpected(std::string(kUnklar));
    const auto& k = (*lauf)->konfig;
    if (!k.aktiv || (*lauf)->fassung != fassung ||
        std::find(k.rechte.begin(), k.rechte.end(), Recht::MailSchreiben) == k.rechte.end())
      return std::unexpected(std::string(kAufgehoben));
    auto fenster = z.fenster.sperren();
    if (!fenster) return std::unexpected(std::string(kUnklar));
    const auto jetzt = z.umfeld.jetzt();
    std::erase_if((*fenster)->inhalte,
                  [&](const auto& e) { return jetzt - e.second.erstellt >= std::chrono::seconds(600); });
    auto& geoeffnet = (*fenster)->geoeffnet;
    while (!geoeffnet.empty() && jetzt - geoeffnet.front() >= std::chrono::seconds(600)) geoeffnet.pop_front();
    if ((*fenster)->inhalte.size() > 15 || geoeffnet.size() >= kHoechsteFenster)
      return std::unexpected(std::string("Zu viele vorbereitete MCP-Fenster sind offen."));
    (*fenster)->inhalte.emplace(token, Vorbereitet{jetzt, std::move(*inhalt)});
    geoeffnet.push_back(jetzt);
  }
  std::string titel;
  if (auto b = argumente.find("betreff"); b != argumente.end() && b->is_string()) titel = b->get<std::string>();
  auto offen = z.umfeld.fenster_oeffnen
                   ? z.umfeld.fenster_oeffnen(label, "index.html?fenster=verfassen&token=" + token, titel)
                   : std::expected<void, std::string>(std::unexpected(std::string("Es läuft keine Oberfläche.")));
  if (!offen) {
    if (auto fenster = z.fenster.sperren()) (*fenster)->inhalte.erase(token);
    return std::unexpected(fmt::format("Das Verfassen-Fenster liess sich nicht öffnen: {}", offen.error()));
  }
  if (auto p = pruefen(z, "mail.fenster", fassung); !p) {
    if (z.umfeld.fenster_schliessen) z.umfeld.fenster_schliessen(label);
    return std::unexpected(p.error());
  }
  return json{{"fenster", "geoeffnet"}, {"gesendet", false}, {"gespeichert", false}};
}

std::expected<nlohmann::ordered_json, std::string> mcp_fensterinhalt(Zustand& z, std::string_view fenster,
                                                                     std::string_view token) {
  if (!token.starts_with("mcp-") || !fenster.starts_with("verfassen-mcp-") ||
      fenster != "verfassen-" + std::string(token))
    return std::unexpected(std::string("MCP-Fensterinhalt ist nur im zugehörigen Verfassen-Fenster verfügbar."));
  auto liste = z.fenster.sperren();
  if (!liste) return std::unexpected(std::string(kUnklar));
  auto it = (*liste)->inhalte.find(std::string(token));
  if (it == (*liste)->inhalte.end())
    return std::unexpected(std::string("Der vorbereitete Fensterinhalt ist nicht mehr da."));
  auto inhalt = std::move(it->second.inhalt);
  (*liste)->inhalte.erase(it);
  return inhalt;
}

}  // namespace korbel::mcp
