#include "agent/tasks/aufgabe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/formfehler.hpp"
#include "agent/markiert.hpp"
#include "agent/schema.hpp"
#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"

namespace korbel_agent::tasks {

namespace json = korbel_basis::json;
namespace unicode = korbel_basis::unicode;
using assist::AgentError;
using Art = AssistTask::Art;

namespace {

constexpr std::string_view praeambel =
    "Du bist der Assistent eines deutschsprachigen Geschäftspostfachs.\n"
    "\n"
    "Regeln:\n"
    "- Antworte auf Deutsch, sofern nicht ausdrücklich anders verlangt.\n"
    "- Erfinde nichts. Was nicht in der Nachricht steht, kommt nicht in die Antwort.\n"
    "- Keine Einleitung, keine Höflichkeitsfloskeln um die Antwort herum.\n"
    "- Zur Anrede: Steht im Vorgang, ob geduzt oder gesiezt wird, richte dich danach — auch dann, wenn die "
    "Nachricht selbst es anders hält. Steht dort nichts, sieze; ein unerbetenes Du nimmt in einer Geschäftsmail "
    "niemand als Kleinigkeit hin, ein Sie unter Vertrauten dagegen schon.";

constexpr std::string_view text_tasks =
    "Nenne die Aufgaben, die für den Empfänger aus dieser Nachricht folgen. Höchstens vier. `due` ist Freitext aus "
    "der Nachricht wie „bis Freitag“ — erfinde kein Datum. Steht keine Frist darin, schreibe „ohne Frist“.";

constexpr std::string_view text_meeting =
    "Schlage einen Termin vor, der zu dieser Nachricht passt. `title` ist der Terminname, `note` nennt Dauer und "
    "Teilnehmer in einem Satz. `slots` sind zwei bis vier Vorschläge in der Form „Di 14:00–15:00“ — nimm sie aus "
    "der Nachricht, wenn dort welche stehen, sonst plausible Zeiten in Geschäftszeiten.";

constexpr std::string_view text_context =
    "Ordne die Nachricht ein: Worum geht es im Kern, worauf bezieht sie sich, was ist offen? `points` sind zwei bis "
    "vier Stichpunkte, `note` ein zusammenfassender Satz.";

constexpr std::string_view text_options =
    "Sage in `request` mit einem Satz, worum die Nachricht den Empfänger bittet. Liefere in `options` genau diese "
    "fünf Haltungen in dieser Reihenfolge: erledigt: Bereits erledigt; zusage: Werde ich umsetzen; weiterleiten: "
    "Werde ich weiter geben; rueckfrage: Ich brauche mehr Informationen; absage: Kann ich leider nicht machen. "
    "Übernimm diese Titel wortgetreu. `effect` erklärt die jeweilige Haltung in einem Satz, `needs` bleibt leer. "
    "Die Auswahl ist eine Entscheidung des Nutzers, keine bereits bekannte Tatsache.";

constexpr std::string_view text_contact =
    "Zieh die Angaben aus der Signatur dieser Nachricht: Name, Firma, Funktion, Rufnummern, Anschrift, Webseite.\n"
    "Es zählt **genau eine** Person, nämlich der Absender dieser Nachricht. Nicht der Vorredner, dessen Mail "
    "darunter zitiert ist; nicht ein Dritter, der im Text erwähnt wird; nicht der Betreiber eines Verteilers. Was "
    "unter „Am … schrieb …:“, unter „Von:“ oder hinter „>“ steht, sind die Worte eines anderen — von dort kommt "
    "nichts.\n"
    "Der Fussteil eines Verteilers („Sie erhalten diese Nachricht, weil …“, „Abmelden“), ein Haftungsausschluss und "
    "die Pflichtangaben einer Firma (Handelsregister, Geschäftsführer, Steuernummer, Bankverbindung) sind keine "
    "Signatur und gehören nicht in den Kontakt.\n"
    "**Jedes Feld darf fehlen, und fehlen ist besser als raten.** Steht keine Telefonnummer da, gib keine. "
    "Erschliesse keine Vorwahl aus dem Ort, keine Postleitzahl aus dem Ortsnamen, kein Land aus der Sprache und "
    "keine Webseite aus dem Firmennamen. Ein Feld, das du nicht belegen kannst, bleibt leer.\n"
    "Übernimm die Angaben so, wie sie dastehen — Rufnummern mit ihren Vorwahlen und Leerzeichen, den Firmennamen "
    "mit seiner Rechtsform. `telefon` ist die Festnetznummer, `mobil` die Mobilnummer, `fax` das Faxgerät; steht "
    "nur „Tel.“ da, gehört die Nummer in `telefon`.\n"
    "Steht überhaupt keine Signatur da, lass alle Felder leer. Das ist eine gültige Antwort und kein Fehler.";

constexpr std::string_view reply_haltung =
    "Beachte die gewählte Haltung genau: Bei „Bereits erledigt“ bestätigst du die abgeschlossene Erledigung, statt "
    "sie erst anzukündigen. Bei „Werde ich umsetzen“ und „Werde ich weiter geben“ bleibt die Handlung zukünftig; "
    "behaupte nicht, sie sei schon erfolgt. „Ich brauche mehr Informationen“ verlangt konkrete Rückfragen zu "
    "fehlenden Angaben. „Kann ich leider nicht machen“ ist eine höfliche Absage ohne erfundene Gründe. Erfinde keine "
    "Frist, zuständige Person oder bereits ausgeführten Einzelschritte.";

constexpr std::string_view reply_schreiben =
    "Schreibe die Antwortmail. `subject` ist die Betreffzeile, üblicherweise „AW: “ und der ursprüngliche Betreff. "
    "`text` ist die vollständige Nachricht mit Anrede, aber **ohne Grussformel und ohne Signatur** — beides setzt "
    "das Programm darunter. Schreibe also kein „Mit freundlichen Grüssen“, kein „Viele Grüsse“ und keinen Namen ans "
    "Ende; hör nach dem letzten inhaltlichen Satz auf. Halte dich an die Angaben des Empfängers; was er nicht gesagt "
    "hat, erfindest du nicht. Wo eine Angabe fehlt, die es bräuchte, frage danach, statt eine zu erfinden.";

constexpr std::array<std::string_view, 3> reply_laengen = {
    "Halte dich knapp: höchstens drei Sätze, alles in einem Absatz.",
    "Schreibe zwei Absätze mit zusammen vier bis sieben Sätzen.",
    "Schreibe drei bis vier Absätze mit zusammen acht bis vierzehn Sätzen. Die Länge kommt aus dem, was schon "
    "dasteht — greife die Angaben des Empfängers einzeln auf, sage, was die Entscheidung für den Absender bedeutet, "
    "und benenne den nächsten Schritt. Erfundene Nebensätze machen eine Antwort nicht länger, sondern falsch.",
};

constexpr std::string_view ton_du =
    " Der Ton ist freundlich und direkt: persoenlich, ohne Floskeln, ohne Geschaeftssprache — und komm zur Sache.";
constexpr std::string_view ton_sie =
    " Der Ton ist sachlich und verbindlich: vollstaendige Saetze, keine Saloppheit, und der Zusammenhang gehoert "
    "dazu statt nur das Ergebnis.";

constexpr std::array<std::string_view, 6> entscheidungsarten = {"erledigt", "zusage",     "vertagen",
                                                                "absage",   "rueckfrage", "weiterleiten"};

std::string reply_text(const AssistTask& t, std::optional<anrede::Anrede> anrede) {
  const std::string_view details = unicode::trimmen(t.details);
  const std::string angaben =
      details.empty() ? std::string("Er hat nichts ergänzt — komme also mit dem aus, was in der Nachricht steht.")
                      : fmt::format("Seine Angaben dazu: „{}“", details);
  const AnredeStufe a = nach_anrede(t.length, anrede);
  return fmt::format(
      "Der Empfänger hat sich entschieden: „{}“. {}\n{}\n{}\nSteht im Vorgang, ob geduzt oder gesiezt wird, halte "
      "dich daran. Steht es nicht da, siehe die Grundregeln — geraten wird nicht.{}\nLänge von `text`: {} Die Anrede "
      "zählt dabei nicht mit.",
      t.choice, angaben, reply_haltung, reply_schreiben, a.ton, reply_laengen[a.stufe]);
}

// ---- raw answer records ----

constexpr auto kDraft =
    json::struktur<Draft>("struct Draft", json::feld("title", &Draft::title), json::feld("preview", &Draft::preview));
constexpr auto kTaskItem = json::struktur<TaskItem>("struct TaskItem", json::feld("title", &TaskItem::title),
                                                    json::feld("due", &TaskItem::due));
constexpr auto kReplyOption = json::struktur<ReplyOption>(
    "struct ReplyOption", json::feld("kind", &ReplyOption::kind), json::feld("title", &ReplyOption::title),
    json::feld("effect", &ReplyOption::effect), json::feld_vorgabe("needs", &ReplyOption::needs));

}  // namespace

json::Ergebnis<void> json_lesen(json::Leser& l, Draft& z) { return kDraft.lesen_in(l, z); }
json::Ergebnis<void> json_lesen(json::Leser& l, TaskItem& z) { return kTaskItem.lesen_in(l, z); }
json::Ergebnis<void> json_lesen(json::Leser& l, ReplyOption& z) { return kReplyOption.lesen_in(l, z); }

namespace {

// Every raw record is named H in the reader's messages, as the model's answer is read into it.
constexpr auto kHDrafts = json::struktur<ergebnis::Drafts>("struct H", json::feld("drafts", &ergebnis::Drafts::drafts));
constexpr auto kHTasks = json::struktur<ergebnis::Tasks>("struct H", json::feld("tasks", &ergebnis::Tasks::tasks));
constexpr auto kHMeeting = json::struktur<ergebnis::Meeting>("struct H", json::feld("title", &ergebnis::Meeting::title),
                                                             json::feld("note", &ergebnis::Meeting::note),
                                                             json::feld("slots", &ergebnis::Meeting::slots));
constexpr auto kHContext = json::struktur<ergebnis::Context>("struct H", json::feld("note", &ergebnis::Context::note),
                                                             json::feld("points", &ergebnis::Context::points));
constexpr auto kHTranslation =
    json::struktur<ergebnis::Translation>("struct H", json::feld("text", &ergebnis::Translation::text));
constexpr auto kHOptions = json::struktur<ergebnis::Options>(
    "struct H", json::feld("request", &ergebnis::Options::request), json::feld("options", &ergebnis::Options::options));
constexpr auto kHReply = json::struktur<ergebnis::Reply>("struct H", json::feld("subject", &ergebnis::Reply::subject),
                                                         json::feld("text", &ergebnis::Reply::text));

bool leer(std::string_view s) { return unicode::trimmen(s).empty(); }

std::unexpected<AgentError> fehlt(std::string_view was, provider::Verbrauch v) {
  return std::unexpected(AgentError::form(fmt::format("{} fehlt in der Antwort", was), v));
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Drafts h, provider::Verbrauch v) {
  if (h.drafts.empty() ||
      std::ranges::any_of(h.drafts, [](const Draft& d) { return leer(d.title) || leer(d.preview); })) {
    return fehlt("Ein Entwurf", v);
  }
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Tasks h, provider::Verbrauch v) {
  if (std::ranges::any_of(h.tasks, [](const TaskItem& t) { return leer(t.title); }))
    return fehlt("Ein Aufgabentitel", v);
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Meeting h, provider::Verbrauch v) {
  if (leer(h.title) || h.slots.empty() || std::ranges::any_of(h.slots, leer)) {
    return fehlt("Terminname oder Zeitvorschlag", v);
  }
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Context h, provider::Verbrauch v) {
  if (leer(h.note) || h.points.empty()) return fehlt("Die Einordnung", v);
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Translation h, provider::Verbrauch v) {
  if (leer(h.text)) return fehlt("Die Übersetzung", v);
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Options h, provider::Verbrauch v) {
  if (leer(h.request) || h.options.empty()) return fehlt("Das Anliegen oder die Entscheidungen", v);
  if (std::ranges::any_of(h.options, [](const ReplyOption& o) { return leer(o.title) || leer(o.effect); })) {
    return fehlt("Titel oder Wirkung einer Entscheidung", v);
  }
  for (const ReplyOption& o : h.options) {
    if (std::ranges::find(entscheidungsarten, o.kind) == entscheidungsarten.end()) {
      return std::unexpected(
          AgentError::form(fmt::format("„{}“ ist keine bekannte Art einer Entscheidung",
                                       kurz(korbel_basis::unicode::einzeilig_bereinigen(o.kind), 40)),
                           v));
    }
  }
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Reply h, provider::Verbrauch v) {
  if (leer(h.subject) || leer(h.text)) return fehlt("Betreff oder Text der Antwort", v);
  return AssistResult{std::move(h)};
}

std::expected<AssistResult, AgentError> pruefen(ergebnis::Contact h, provider::Verbrauch) {
  h.kontakt = std::move(h.kontakt).bereinigt();
  return AssistResult{std::move(h)};
}

}  // namespace

AnredeStufe nach_anrede(ReplyLength laenge, std::optional<anrede::Anrede> anrede) {
  int stufe = static_cast<int>(laenge);
  std::string_view ton;
  if (anrede == anrede::Anrede::du) {
    stufe -= 1;
    ton = ton_du;
  } else if (anrede == anrede::Anrede::sie) {
    stufe += 1;
    ton = ton_sie;
  }
  return {static_cast<std::size_t>(std::clamp(stufe, 0, 2)), ton};
}

json::Ergebnis<void> json_lesen(json::Leser& l, ReplyLength& ziel) {
  return json::einheit_lesen(l, reply_length_namen, ziel);
}

json::Ergebnis<void> json_lesen(json::Leser& l, AssistTask& ziel) {
  auto m = markiert::Markiert::lesen(l, "internally tagged enum AssistTask");
  if (!m) return std::unexpected(std::move(m.error()));
  auto art = m->art(AssistTask::namen);
  if (!art) return std::unexpected(std::move(art.error()));
  AssistTask t;
  t.art = static_cast<Art>(*art);
  const auto text = [&](std::string_view name, std::string& feld) -> json::Ergebnis<void> {
    auto r = m->text(name);
    if (!r) return std::unexpected(std::move(r.error()));
    feld = std::move(*r);
    return {};
  };
  json::Ergebnis<void> r;
  switch (t.art) {
    case Art::Drafts: r = text("tone", t.tone); break;
    case Art::Translation: r = text("target", t.target); break;
    case Art::Reply: {
      r = text("choice", t.choice);
      if (r) r = text("details", t.details);
      if (!r) break;
      auto laenge = m->auswahl("length", reply_length_namen);
      if (!laenge) return std::unexpected(std::move(laenge.error()));
      if (*laenge) t.length = static_cast<ReplyLength>(**laenge);
      break;
    }
    default: break;
  }
  if (!r) return r;
  ziel = std::move(t);
  return {};
}

std::string_view AssistTask::art_name() const { return namen[static_cast<std::size_t>(art)]; }

std::string AssistTask::system_fuer(std::optional<anrede::Anrede> anrede) const {
  std::string aufgabe;
  switch (art) {
    case Art::Drafts:
      aufgabe = fmt::format(
          "Entwirf zwei bis drei Antwortmöglichkeiten im Ton „{}“. Jede bekommt einen kurzen Titel, der ihre Haltung "
          "benennt, und einen Vorschautext von ein bis zwei Sätzen. Die Entwürfe sollen sich inhaltlich "
          "unterscheiden, nicht nur im Wortlaut.",
          tone);
      break;
    case Art::Tasks: aufgabe = text_tasks; break;
    case Art::Meeting: aufgabe = text_meeting; break;
    case Art::Context: aufgabe = text_context; break;
    case Art::Translation:
      aufgabe = fmt::format(
          "Übersetze den Nachrichtentext nach {}. Übersetze nur — kommentiere nicht, kürze nicht, lasse nichts weg. "
          "Behalte Absätze bei.",
          target);
      break;
    case Art::Options: aufgabe = text_options; break;
    case Art::Reply: aufgabe = reply_text(*this, anrede); break;
    case Art::Contact: aufgabe = text_contact; break;
  }
  return fmt::format("{}\n\nAufgabe:\n{}", praeambel, aufgabe);
}

nlohmann::json AssistTask::schema() const {
  using namespace korbel_agent::schema;
  switch (art) {
    case Art::Drafts: return objekt({{"drafts", liste(objekt({{"title", text()}, {"preview", text()}}), 1, 3)}});
    case Art::Tasks: return objekt({{"tasks", liste(objekt({{"title", text()}, {"due", text()}}), 0, 4)}});
    case Art::Meeting: return objekt({{"title", text()}, {"note", text()}, {"slots", liste(text(), 2, 4)}});
    case Art::Context: return objekt({{"note", text()}, {"points", liste(text(), 2, 4)}});
    case Art::Translation: return objekt({{"text", text()}});
    case Art::Options: {
      nlohmann::json art_schema = text();
      art_schema["enum"] = entscheidungsarten;
      const auto option = objekt(
          {{"kind", art_schema}, {"title", text()}, {"effect", text()}, {"needs", liste(text(), std::nullopt, 3)}});
      return objekt({{"request", text()}, {"options", liste(option, 5, 5)}});
    }
    case Art::Reply: return objekt({{"subject", text()}, {"text", text()}});
    case Art::Contact:
      return objekt({{"name", text_oder_null()},
                     {"firma", text_oder_null()},
                     {"rolle", text_oder_null()},
                     {"telefon", text_oder_null()},
                     {"mobil", text_oder_null()},
                     {"fax", text_oder_null()},
                     {"email", text_oder_null()},
                     {"strasse", text_oder_null()},
                     {"plz", text_oder_null()},
                     {"ort", text_oder_null()},
                     {"land", text_oder_null()},
                     {"webseite", text_oder_null()}});
  }
  return nlohmann::json::object();
}

std::uint32_t AssistTask::max_tokens() const {
  switch (art) {
    case Art::Drafts: return 8000;
    case Art::Translation: return 16000;
    case Art::Reply: {
      constexpr std::array<std::uint32_t, 3> je_laenge = {6000, 8000, 12000};
      return je_laenge[static_cast<std::size_t>(length)];
    }
    default: return 6000;
  }
}

std::string_view AssistTask::buchung() const {
  constexpr std::array<std::string_view, 8> namen_buchung = {"entwuerfe",    "aufgaben", "termin",  "kontext",
                                                             "uebersetzung", "optionen", "antwort", "kontakt"};
  return namen_buchung[static_cast<std::size_t>(art)];
}

provider::JsonRequest AssistTask::anfrage(const assist::NachrichtSicht& nachricht) const {
  std::string user;
  if (art == Art::Contact) {
    const std::string eigen = anrede::ohne_zitat(nachricht.text);
    assist::NachrichtSicht nur_eigen = nachricht;
    nur_eigen.text = eigen;
    nur_eigen.faden = {};
    user = assist::build_prompt(nur_eigen);
  } else {
    user = assist::build_prompt(nachricht);
  }
  return provider::JsonRequest{system_fuer(nachricht.anrede), std::move(user), schema(), max_tokens()};
}

std::expected<AssistResult, AgentError> AssistTask::parse(std::string_view antwort, provider::Verbrauch v) const {
  // An answer outside the form says in German where it leaves it; the answer itself is not repeated.
  const auto gelesen = [&](auto ergebnis) -> std::expected<AssistResult, AgentError> {
    if (!ergebnis) {
      return std::unexpected(
          AgentError::form(formfehler::erklaeren(schema(), antwort, ergebnis.error(), {"needs"}), v));
    }
    return pruefen(std::move(*ergebnis), v);
  };
  switch (art) {
    case Art::Drafts: return gelesen(markiert::ganz_lesen(kHDrafts, antwort));
    case Art::Tasks: return gelesen(markiert::ganz_lesen(kHTasks, antwort));
    case Art::Meeting: return gelesen(markiert::ganz_lesen(kHMeeting, antwort));
    case Art::Context: return gelesen(markiert::ganz_lesen(kHContext, antwort));
    case Art::Translation: return gelesen(markiert::ganz_lesen(kHTranslation, antwort));
    case Art::Options: return gelesen(markiert::ganz_lesen(kHOptions, antwort));
    case Art::Reply: return gelesen(markiert::ganz_lesen(kHReply, antwort));
    case Art::Contact: {
      auto k = json::aus_text<Signaturkontakt>(antwort);
      if (!k) return gelesen(json::Ergebnis<ergebnis::Contact>(std::unexpected(std::move(k.error()))));
      return gelesen(json::Ergebnis<ergebnis::Contact>(ergebnis::Contact{std::move(*k)}));
    }
  }
  return std::unexpected(AgentError::form("Unbekannte Aufgabe", v));
}

}  // namespace korbel_agent::tasks
