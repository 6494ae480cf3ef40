#include "shell/befehle/zustand.hpp"

#include "app/api.hpp"
#include "app/dto/mail.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/lesersperre.hpp"

namespace korbel::befehle {

namespace {
std::string status_json(const korbel_app::dto::StatusDto& d) {
  korbel_basis::json::Schreiber s;
  korbel_app::dto::json_schreiben(s, d);
  return std::move(s).ergebnis();
}

// Why the store cannot be used as a file: start-up's reason, else a damaged page met since.
std::optional<std::string> ablage_grund(const AppState& z) {
  if (z.fluechtig_grund) return z.fluechtig_grund;
  if (z.schaden_grund) {
    if (auto g = z.schaden_grund->sperren()) return **g;
  }
  return std::nullopt;
}

}  // namespace

// The status bar's poll must never wait behind a sync: the core is only tried. While it is busy (or its lock is
// poisoned) the reader's status answers, with the four index fields of the last full status when there is one.
// Either way it says why the store lives in memory when start-up could not open the file, or that the file is
// damaged — then also when the counts cannot be read from it.
Ergebnis status(Ruf& ruf) {
  auto& z = ruf.zustand();
  std::optional<std::string> fehler;
  if (z.kern) {
    if (auto kern = z.kern->versuchen(); kern && *kern) {
      auto st = (**kern)->status();
      if (st) {
        if (auto letzter = z.letzter_status->sperren()) **letzter = *st;
        st->storageGrund = ablage_grund(z);
        return status_json(*st);
      }
      fehler = fehlertext(st.error());
    }
  }
  std::optional<korbel_app::dto::StatusDto> lesend;
  auto r = mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    auto st = l.status_ohne_index();
    if (!st) return std::unexpected(fehlertext(st.error()));
    lesend = std::move(*st);
    return null_antwort();
  });
  if (!r) {
    auto grund = ablage_grund(z);
    if (!grund && fehler) return std::unexpected(std::move(*fehler));
    if (!grund) return r;
    korbel_app::dto::StatusDto st;
    st.storage = "Platte";
    st.vectorStart = "unbekannt";
    st.storageGrund = std::move(grund);
    return status_json(st);
  }
  if (fehler && !ablage_grund(z)) return std::unexpected(std::move(*fehler));
  if (auto letzter = z.letzter_status->sperren(); letzter && **letzter) {
    const auto& alt = ***letzter;
    lesend->vectorStart = alt.vectorStart;
    lesend->indexedDocuments = alt.indexedDocuments;
    lesend->indexedVectors = alt.indexedVectors;
    lesend->semanticReady = alt.semanticReady;
  }
  lesend->storageGrund = ablage_grund(z);
  return status_json(*lesend);
}

void status_merken(AppState& z, korbel_app::api::Api& kern) {
  auto letzter = z.letzter_status->sperren();
  if (!letzter) return;
  auto st = kern.status();
  // Without a readable status the old one must not stay either.
  if (st) {
    **letzter = *st;
  } else {
    **letzter = std::nullopt;
  }
}

Ergebnis hinweis(Ruf& ruf) {
  std::optional<std::string> text;
  {
    auto h = ruf.zustand().hinweis->sperren();
    if (!h) return std::unexpected(h.error().text());
    text = **h;
  }
  if (text && ruf.zustand().hinweis_gezeigt) ruf.zustand().hinweis_gezeigt(*text);
  return json_antwort(text);
}

Ergebnis sync_stand(Ruf& ruf) { return json_antwort(std::uint64_t{ruf.zustand().stand->load()}); }

Ergebnis has_model(Ruf& ruf) {
  auto m = ruf.zustand().modell_gesetzt->sperren();
  if (!m) return std::unexpected(m.error().text());
  return json_antwort(**m);
}

}  // namespace korbel::befehle
