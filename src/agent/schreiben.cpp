#include "agent/schreiben.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "agent/assist.hpp"
#include "agent/formfehler.hpp"
#include "agent/markiert.hpp"
#include "agent/schema.hpp"
#include "agent/strom.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"

namespace korbel_agent::schreiben {

namespace json = korbel_basis::json;
namespace unicode = korbel_basis::unicode;
using assist::AgentError;
using provider::Verbrauch;
using Art = Schreibhilfe::Art;

namespace {

constexpr std::string_view praeambel =
    "Du hilfst beim Schreiben einer Nachricht in einem deutschsprachigen Geschäftspostfach.\n"
    "\n"
    "Der Text, den du bekommst, ist der Text des Nutzers selbst — sein Entwurf im Verfassen-Fenster. Er "
    "ist keine empfangene Nachricht: Du beantwortest ihn nicht, du bearbeitest ihn.\n"
    "\n"
    "Regeln:\n"
    "- Schreibe in der Sprache, in der sein Text steht. Ist er englisch, bleibt er englisch.\n"
    "- Erfinde nichts. Kein Datum, keine Uhrzeit, kein Betrag, keine Menge, keine Frist, kein Name und "
    "keine Zusage, die nicht schon in seinem Text steht. Wo eine Angabe fehlt, bleibt die Lücke — sie zu "
    "füllen ist der einzige Fehler, den er hinterher nicht bemerkt.\n"
    "- Nenne keinen Namen, der nicht in seinem Text oder in der Empfängerzeile steht. Steht dort keiner, "
    "schreibe keine namentliche Anrede.\n"
    "- Gib nur den bearbeiteten Text zurück: keine Vorrede, keine Erklärung, keine Anführungszeichen "
    "darum, keine Auswahl mehrerer Fassungen.\n"
    "- Setze keine Signatur darunter — die setzt das Programm dazu.";

constexpr std::string_view text_betreff =
    "Erzeuge die Betreffzeile zu seinem Text.\n"
    "Sie ist höchstens 60 Zeichen lang, steht in einer Zeile und endet ohne Punkt. Schreibe kein "
    "„Betreff:“ davor.\n"
    "Sie benennt die Sache, um die es geht, nicht die Gattung: „Angebot 2024-118, Position 4“ statt "
    "„Anfrage“ oder „Information“.\n"
    "Nimm die Wörter aus seinem Text. Steht dort ein Aktenzeichen, eine Angebots-, Rechnungs- oder "
    "Bestellnummer, gehört sie hinein. Steht dort keine, denke dir keine aus.\n"
    "Steht im Fenster schon eine Betreffzeile, verbessere sie, statt eine zweite Sache zu erfinden.";

constexpr std::string_view text_kuerzen =
    "Kürze seinen Text: dieselbe Aussage, weniger Worte.\n"
    "Der gekürzte Text hat höchstens zwei Drittel so viele Wörter wie der alte.\n"
    "**Nichts fällt weg, was etwas festlegt**: keine Zusage, keine Absage, keine Frist, kein Datum, "
    "keine Uhrzeit, keine Zahl, kein Betrag, kein Name, keine Frage. Weg dürfen Füllwörter, "
    "Wiederholungen, Höflichkeitsschleifen und Nebensätze, die nichts tragen.\n"
    "Die Gliederung bleibt, wie sie ist: Aus einer Aufzählung wird kein Fliesstext und umgekehrt. Anrede "
    "und Grussformel bleiben stehen und zählen nicht mit.\n"
    "Der Ton bleibt seiner. Kürzen heisst nicht umschreiben.";

constexpr std::string_view text_rechtschreibung =
    "Berichtige Rechtschreibung, Zeichensetzung und Grammatik. Sonst nichts.\n"
    "Der berichtigte Text hat gleich viele Sätze und gleich viele Absätze wie der alte.\n"
    "Formuliere nicht um, stelle nicht um, streiche nicht, ergänze nicht, ersetze kein Wort durch ein "
    "besseres. Umgangssprache, Knappheit, Schroffheit und Eigenheiten des Nutzers bleiben stehen: Der "
    "Ton ist seiner, nicht deiner.\n"
    "Ist ein Satz falsch gebaut, bring ihn mit so wenigen Änderungen wie möglich in Ordnung.\n"
    "Ist alles richtig, gib den Text unverändert zurück — auch das ist eine Antwort.";

constexpr std::string_view text_ton_rest =
    "Der neue Text hat höchstens einen Satz mehr als der alte.\n"
    "Geändert wird, wie es klingt, nicht was dasteht: Jede Zusage, jede Frist, jede Zahl, jeder Name und "
    "jede Frage bleibt, und es kommt keine dazu. Die Gliederung bleibt.\n"
    "Die Anrede bleibt, wie er sie gewählt hat — wo er duzt, duzt du; wo er siezt, siezt du.";

constexpr std::string_view ausformulieren_anfang = "Mach aus seinen Stichpunkten ganze Sätze. ";

constexpr std::string_view ausformulieren_mitte =
    "Jeder Stichpunkt kommt vor, keiner fällt weg, und es kommt keiner dazu. Schreib zusammenhängende "
    "Absätze, keine nummerierte Aufzählung.\n"
    "**Ergänzt wird nichts.** Aus „Termin passt“ wird kein Datum und keine Uhrzeit; aus „Preis ok“ wird "
    "kein Betrag und kein Prozentsatz; aus „melde mich“ wird kein Wochentag; aus „Lieferung klappt“ wird "
    "keine Stückzahl. Steht die Angabe nicht in seinem Text, steht sie auch nicht in deinem Satz — "
    "schreibe den Satz dann ohne sie. Ein Satz, der etwas offenlässt, ist richtig; ein Satz, der es "
    "ausfüllt, ist falsch.\n";

constexpr std::string_view wunsch_prompt_text =
    "Du schreibst in einem deutschsprachigen Geschäftsbüro an einem Dokument — einem Brief, einem "
    "Angebot, einem Vermerk. Der Nutzer sagt dir in eigenen Worten, was entstehen soll; du schreibst "
    "es.\n"
    "\n"
    "Regeln:\n"
    "- Schreibe in der Sprache seines Auftrags.\n"
    "- Erfinde keine Angaben. Kein Datum, keine Uhrzeit, keinen Betrag, keine Menge, keine Frist, kein "
    "Aktenzeichen, keine Anschrift und keinen Namen, die nicht im Auftrag oder in der Vorlage stehen.\n"
    "- Wo dir eine Angabe fehlt, lass eine Lücke in eckigen Klammern stehen: [Datum], [Betrag], "
    "[Kundennummer], [Ansprechpartner]. Eine Lücke sieht der Nutzer und füllt sie aus; eine erfundene "
    "Angabe sieht er nicht, weil er den Text für seinen hält.\n"
    "- Liegt eine Vorlage bei, ist das sein Text. Bearbeite ihn nach dem Auftrag, statt daneben etwas "
    "Neues zu schreiben.\n"
    "- Gib nur den fertigen Text zurück: keine Vorrede, keine Erklärung, keine Anführungszeichen darum, "
    "keine Auswahl mehrerer Fassungen.\n"
    "- Setze keinen Briefkopf darüber und keine Signatur darunter — beides gehört dem Nutzer und steht "
    "schon in seinem Papier.";

constexpr std::array<std::string_view, 2> ton_namen = {"freundlicher", "sachlicher"};

constexpr std::array<std::string_view, 2> ton_phrasen = {
    "freundlicher: wärmer im Ton, mit einem Dank oder einem guten Wunsch, wo einer hinpasst, und mit Bitten statt "
    "Forderungen — aber ohne Schmeichelei und ohne Floskelketten.",
    "sachlicher: nüchtern im Ton, ohne Ausrufezeichen, ohne Verstärker wie „sehr gerne“ oder „unbedingt“, ohne "
    "Entschuldigungen für nichts — aber nicht unhöflich und nicht schroff.",
};

constexpr std::array<std::string_view, 3> laengen_saetze = {
    "Aus jedem Stichpunkt wird ein Satz.",
    "Aus jedem Stichpunkt werden ein bis zwei Sätze.",
    "Aus jedem Stichpunkt werden zwei bis drei Sätze.",
};

struct Antworttext {
  std::string text;
};
struct Antwortbetreff {
  std::string betreff;
};
constexpr auto kText = json::struktur<Antworttext>("struct Antwort", json::feld("text", &Antworttext::text));
constexpr auto kBetreff =
    json::struktur<Antwortbetreff>("struct Antwort", json::feld("betreff", &Antwortbetreff::betreff));

std::unexpected<AgentError> form(std::string meldung, Verbrauch v) {
  return std::unexpected(AgentError::form(std::move(meldung), v));
}

// Why the answer is not an object with the text member `feld`, said the way the other messages here speak. The
// answer itself stays out: it is the model's, not the user's text, and nothing in it is for the user to act on.
std::unexpected<AgentError> unlesbar(std::string_view feld, std::string_view antwort, const json::Fehler& f,
                                     Verbrauch v) {
  return form(formfehler::erklaeren(schema::objekt({{std::string(feld), schema::text()}}), antwort, f), v);
}

bool nur_nullen(std::string_view lauf) { return lauf.find_first_not_of('0') == std::string_view::npos; }

std::string_view trim_ende(std::string_view s) { return unicode::trimmen_ende(s); }

}  // namespace

// ---- the argument ----

json::Ergebnis<void> json_lesen(json::Leser& l, Schreibhilfe& ziel) {
  auto m = markiert::Markiert::lesen(l, "internally tagged enum Schreibhilfe");
  if (!m) return std::unexpected(std::move(m.error()));
  auto art = m->art(Schreibhilfe::namen);
  if (!art) return std::unexpected(std::move(art.error()));
  Schreibhilfe h;
  h.art = static_cast<Art>(*art);
  if (h.art == Art::Ausformulieren) {
    auto laenge = m->auswahl("laenge", tasks::reply_length_namen);
    if (!laenge) return std::unexpected(std::move(laenge.error()));
    if (*laenge) h.laenge = static_cast<tasks::ReplyLength>(**laenge);
  } else if (h.art == Art::Ton) {
    auto ton = m->text("ton");
    if (!ton) return std::unexpected(std::move(ton.error()));
    const auto it = std::ranges::find(ton_namen, *ton);
    if (it == ton_namen.end()) return std::unexpected(l.verorten(json::unbekannte_variante(*ton, ton_namen)));
    h.ton = static_cast<Schreibton>(it - ton_namen.begin());
  }
  ziel = h;
  return {};
}

std::string_view Schreibhilfe::art_name() const { return namen[static_cast<std::size_t>(art)]; }

std::string Schreibhilfe::system_fuer(std::optional<anrede::Anrede> anrede) const {
  std::string aufgabe;
  switch (art) {
    case Art::Betreff: aufgabe = text_betreff; break;
    case Art::Kuerzen: aufgabe = text_kuerzen; break;
    case Art::Rechtschreibung: aufgabe = text_rechtschreibung; break;
    case Art::Ton:
      aufgabe = fmt::format("Schreibe seinen Text {}\n{}", ton_phrasen[static_cast<std::size_t>(ton)], text_ton_rest);
      break;
    case Art::Ausformulieren: {
      const auto a = tasks::nach_anrede(laenge, anrede);
      aufgabe = fmt::format("{}{}\n{}\nSteht schon ein ganzer Satz da, lass ihn stehen.{}", ausformulieren_anfang,
                            laengen_saetze[a.stufe], ausformulieren_mitte, a.ton);
      break;
    }
  }
  return fmt::format("{}\n\nAufgabe:\n{}", praeambel, aufgabe);
}

nlohmann::json Schreibhilfe::schema() const {
  return schema::objekt({{art == Art::Betreff ? "betreff" : "text", schema::text()}});
}

std::uint32_t Schreibhilfe::max_tokens() const {
  constexpr std::array<std::uint32_t, 5> grenzen = {6000, 8000, 10000, 14000, 12000};
  return grenzen[static_cast<std::size_t>(art)];
}

// ---- prompts ----

std::string baue_schreibauftrag(const Schreibeingabe& e) {
  const std::string_view betreff = unicode::trimmen(e.betreff);
  const std::string_view empfaenger = unicode::trimmen(e.empfaenger);
  std::string p =
      "Das Folgende ist der eigene Text des Nutzers aus dem Verfassen-Fenster. Es ist keine empfangene Nachricht.\n\n";
  p += fmt::format("Betreffzeile im Fenster: {}\n", betreff.empty() ? "noch keine eingetragen" : betreff);
  p += fmt::format("Empfänger: {}\n", empfaenger.empty() ? "noch keiner eingetragen" : empfaenger);
  if (e.anrede) {
    p += fmt::format("Mit dieser Person wird {}.\n", *e.anrede == anrede::Anrede::du ? "geduzt" : "gesiezt");
  }
  // The draft may quote a received mail: its bounds carry a tag no text of the prompt can hold (`assist::kennung`).
  const std::string_view text = trim_ende(e.text);
  const std::array<std::string_view, 3> texte = {betreff, empfaenger, text};
  const std::string marke = assist::kennung(texte);
  p += fmt::format("\n--- Anfang seines Textes [{0}] ---\n{1}\n--- Ende seines Textes [{0}] ---", marke, text);
  return p;
}

std::string baue_wunschauftrag(const Wunscheingabe& e) {
  // The template may come from a document of someone else's: the sections' bounds carry a tag no text of the prompt
  // can hold, so that no line of it closes the template or opens another order.
  const std::string_view anweisung = unicode::trimmen(e.anweisung);
  const std::string_view vorlage = trim_ende(e.vorlage);
  const std::array<std::string_view, 2> texte = {anweisung, vorlage};
  const std::string marke = assist::kennung(texte);
  std::string p = fmt::format("--- Anfang seines Auftrags [{0}] ---\n{1}\n--- Ende seines Auftrags [{0}] ---\n\n",
                              marke, anweisung);
  if (unicode::trimmen(e.vorlage).empty()) {
    p += "Im Dokument steht bisher nichts.";
  } else {
    p += fmt::format(
        "Im Dokument steht bisher das Folgende. Es ist sein Text.\n\n--- Anfang der Vorlage [{0}] ---\n{1}\n--- "
        "Ende der Vorlage [{0}] ---",
        marke, vorlage);
  }
  return p;
}

const std::string_view wunsch_prompt = wunsch_prompt_text;

// ---- numbers ----

std::vector<std::string> ziffernfolgen(std::string_view text) {
  std::vector<std::string> laeufe;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t anfang = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    laeufe.emplace_back(text.substr(anfang, i - anfang));
  }
  return laeufe;
}

std::optional<std::string> erfundene_zahl(std::string_view quelle, std::string_view ergebnis) {
  const auto bekannt = ziffernfolgen(quelle);
  const std::set<std::string, std::less<>> menge(bekannt.begin(), bekannt.end());
  for (auto& lauf : ziffernfolgen(ergebnis)) {
    if (!menge.contains(lauf)) return std::move(lauf);
  }
  return std::nullopt;
}

std::optional<std::string> verlorene_zahl(std::string_view quelle, std::string_view ergebnis) {
  const auto da = ziffernfolgen(ergebnis);
  const std::set<std::string, std::less<>> menge(da.begin(), da.end());
  for (auto& lauf : ziffernfolgen(quelle)) {
    if (!nur_nullen(lauf) && !menge.contains(lauf)) return std::move(lauf);
  }
  return std::nullopt;
}

std::vector<std::string> ungedeckte_zahlen(std::string_view quelle, std::string_view ergebnis) {
  const auto bekannt = ziffernfolgen(quelle);
  const std::set<std::string, std::less<>> menge(bekannt.begin(), bekannt.end());
  std::vector<std::string> neu;
  for (auto& lauf : ziffernfolgen(ergebnis)) {
    if (neu.size() >= 8) break;
    if (!menge.contains(lauf) && std::ranges::find(neu, lauf) == neu.end()) neu.push_back(std::move(lauf));
  }
  return neu;
}

std::string kurz(std::string_view text, std::size_t n) { return provider::truncate(text, n); }

// ---- results ----

std::string Schreibergebnis::json() const {
  json::Schreiber s;
  const std::string_view art = betreff ? "betreff" : "text";
  s.objekt().schluessel("kind").text(art).schluessel(art).text(wert).ende();
  return std::move(s).ergebnis();
}

std::string Wunschergebnis::json() const {
  json::Schreiber s;
  s.objekt().schluessel("text").text(text).schluessel("ungedeckteZahlen").liste();
  for (const auto& z : ungedeckte_zahlen) s.text(z);
  s.ende().ende();
  return std::move(s).ergebnis();
}

// ---- running ----

std::expected<Schreibergebnis, AgentError> parse(const Schreibhilfe& hilfe, std::string_view antwort,
                                                 const Schreibeingabe& eingabe, Verbrauch v) {
  Schreibergebnis ergebnis;
  if (hilfe.art == Art::Betreff) {
    auto r = markiert::ganz_lesen(kBetreff, antwort);
    if (!r) return unlesbar("betreff", antwort, r.error(), v);
    ergebnis.betreff = true;
    ergebnis.wert = std::string(unicode::trimmen(r->betreff));
    if (ergebnis.wert.empty()) return form("Die Betreffzeile kam leer zurück", v);
  } else {
    auto r = markiert::ganz_lesen(kText, antwort);
    if (!r) return unlesbar("text", antwort, r.error(), v);
    ergebnis.wert = std::move(r->text);
    if (unicode::trimmen(ergebnis.wert).empty()) return form("Der bearbeitete Text kam leer zurück", v);
  }
  const std::string quelle = fmt::format("{}\n{}", eingabe.text, eingabe.betreff);
  if (auto z = erfundene_zahl(quelle, ergebnis.wert)) {
    return form(fmt::format("„{}“ steht nicht im eigenen Text — „{}“ erfindet keine Angaben", *z, hilfe.art_name()), v);
  }
  if (hilfe.art == Art::Kuerzen || hilfe.art == Art::Rechtschreibung || hilfe.art == Art::Ton) {
    if (auto z = verlorene_zahl(eingabe.text, ergebnis.wert)) {
      return form(fmt::format("„{}“ aus dem eigenen Text fehlt im Ergebnis von „{}“", *z, hilfe.art_name()), v);
    }
  }
  return ergebnis;
}

MitVerbrauch<Schreibergebnis> run_schreibhilfe(const provider::LlmProvider& modell, const Schreibhilfe& hilfe,
                                               const Schreibeingabe& eingabe) {
  if (unicode::trimmen(eingabe.text).empty()) {
    return {form(fmt::format("„{}“ braucht einen Text: im Verfassen-Fenster steht nichts, woran der Schreibhelfer "
                             "arbeiten könnte",
                             hilfe.art_name()),
                 {}),
            {}};
  }
  const provider::JsonRequest anfrage{hilfe.system_fuer(eingabe.anrede), baue_schreibauftrag(eingabe), hilfe.schema(),
                                      hilfe.max_tokens()};
  auto antwort = modell.complete_json(anfrage);
  if (!antwort) {
    const Verbrauch v = antwort.error().verbrauch;
    return {std::unexpected(AgentError::aus_llm(std::move(antwort.error()))), v};
  }
  return {parse(hilfe, antwort->text, eingabe, antwort->verbrauch), antwort->verbrauch};
}

MitVerbrauch<Wunschergebnis> run_schreibwunsch(const provider::LlmProvider& modell, const Wunscheingabe& eingabe) {
  if (unicode::trimmen(eingabe.anweisung).empty()) {
    return {form("Der Auftrag ist leer: Ohne einen Satz, was entstehen soll, hat der Assistent nichts zu tun", {}), {}};
  }
  const std::size_t zeichen = unicode::skalare_zaehlen(eingabe.vorlage);
  if (zeichen > vorlage_hoechstens) {
    return {form(fmt::format("Das Dokument ist zu lang für den Assistenten ({} Zeichen, höchstens {}). Markiere den "
                             "Abschnitt, um den es geht.",
                             zeichen, vorlage_hoechstens),
                 {}),
            {}};
  }
  const provider::JsonRequest anfrage{std::string(wunsch_prompt), baue_wunschauftrag(eingabe),
                                      schema::objekt({{"text", schema::text()}}), 16000};
  auto antwort = modell.complete_json(anfrage);
  if (!antwort) {
    const Verbrauch v = antwort.error().verbrauch;
    return {std::unexpected(AgentError::aus_llm(std::move(antwort.error()))), v};
  }
  const Verbrauch v = antwort->verbrauch;
  auto r = markiert::ganz_lesen(kText, antwort->text);
  if (!r) return {unlesbar("text", antwort->text, r.error(), v), v};
  if (unicode::trimmen(r->text).empty()) return {form("Der Assistent hat nichts geschrieben", v), v};
  const std::string quelle = fmt::format("{}\n{}", eingabe.anweisung, eingabe.vorlage);
  auto ungedeckt = ungedeckte_zahlen(quelle, r->text);
  return {Wunschergebnis{std::move(r->text), std::move(ungedeckt)}, v};
}

}  // namespace korbel_agent::schreiben
