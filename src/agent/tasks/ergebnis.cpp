#include "agent/tasks/ergebnis.hpp"

#include <array>

#include "agent/strom.hpp"
#include "basis/json/schreiber.hpp"

namespace korbel_agent::tasks {

namespace json = korbel_basis::json;

namespace {

void texte(json::Schreiber& s, std::string_view name, const std::vector<std::string>& liste) {
  s.schluessel(name).liste();
  for (const auto& t : liste) s.text(t);
  s.ende();
}

struct Schreiben {
  json::Schreiber& s;
  void operator()(const ergebnis::Drafts& e) const {
    s.schluessel("drafts").liste();
    for (const Draft& d : e.drafts)
      s.objekt().schluessel("title").text(d.title).schluessel("preview").text(d.preview).ende();
    s.ende();
  }
  void operator()(const ergebnis::Tasks& e) const {
    s.schluessel("tasks").liste();
    for (const TaskItem& t : e.tasks) s.objekt().schluessel("title").text(t.title).schluessel("due").text(t.due).ende();
    s.ende();
  }
  void operator()(const ergebnis::Meeting& e) const {
    s.schluessel("title").text(e.title).schluessel("note").text(e.note);
    texte(s, "slots", e.slots);
  }
  void operator()(const ergebnis::Context& e) const {
    s.schluessel("note").text(e.note);
    texte(s, "points", e.points);
  }
  void operator()(const ergebnis::Translation& e) const { s.schluessel("text").text(e.text); }
  void operator()(const ergebnis::Options& e) const {
    s.schluessel("request").text(e.request).schluessel("options").liste();
    for (const ReplyOption& o : e.options) {
      s.objekt().schluessel("kind").text(o.kind).schluessel("title").text(o.title).schluessel("effect").text(o.effect);
      texte(s, "needs", o.needs);
      s.ende();
    }
    s.ende();
  }
  void operator()(const ergebnis::Reply& e) const {
    s.schluessel("subject").text(e.subject).schluessel("text").text(e.text);
  }
  void operator()(const ergebnis::Contact& e) const {
    s.schluessel("kontakt");
    json_schreiben(s, e.kontakt);
  }
};

}  // namespace

std::string_view AssistResult::kind() const {
  constexpr std::array<std::string_view, 8> namen = {"drafts",      "tasks",   "meeting", "context",
                                                     "translation", "options", "reply",   "contact"};
  return namen[wert.index()];
}

std::string AssistResult::json() const {
  json::Schreiber s;
  s.objekt().schluessel("kind").text(kind());
  std::visit(Schreiben{s}, wert);
  s.ende();
  return std::move(s).ergebnis();
}

std::string kurz(std::string_view text, std::size_t n) { return provider::truncate(text, n); }

}  // namespace korbel_agent::tasks
