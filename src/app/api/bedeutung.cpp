// Search by meaning over the stored mail, and the bookkeeping of the vector side (saving, usage).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "app/api.hpp"
#include "app/api/intern.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;

namespace {

// Neighbours asked for at most in one search.
constexpr std::size_t nachbarn_grenze = 512;

}  // namespace

ApiErgebnis<std::optional<Api::Bedeutungsfrage>> Api::bedeutung_vorbereiten(std::string_view anfrage) {
  if (index_.vector_count() == 0) return std::optional<Bedeutungsfrage>{};
  // While texts still wait for their vectors the neighbours would be a partial picture.
  auto rueckstand = store().embed_backlog();
  if (!rueckstand) return std::unexpected(ApiError(std::move(rueckstand.error())));
  if (*rueckstand > 0) return std::optional<Bedeutungsfrage>{};
  // The query goes through the same embedder as the stored texts; vectors of two different models are not
  // comparable even when their widths agree.
  return std::optional<Bedeutungsfrage>(
      Bedeutungsfrage{std::string(anfrage), einbetter_.endpunkt_teilen(), anfrage_frist_});
}

std::optional<std::vector<float>> Api::frage_einbetten(const Bedeutungsfrage& frage) {
  const std::span<const std::string> texte(&frage.text, 1);
  auto vektoren = frage.endpunkt ? frage.endpunkt->embed_binnen(texte, frage.frist)
                                 : korbel_search::einbettung::DemoEmbedder().embed(texte);
  // An embedder that cannot answer now makes the search unavailable.
  if (!vektoren || vektoren->empty()) return std::nullopt;
  return std::move(vektoren->front());
}

ApiErgebnis<std::optional<std::vector<dto::SuchtrefferDto>>> Api::bedeutung_suchen(std::string_view anfrage,
                                                                                   sicht::Suchweite weite,
                                                                                   std::string_view konto,
                                                                                   std::string_view ordner,
                                                                                   std::uint32_t limit) {
  using Liste = std::vector<dto::SuchtrefferDto>;
  if (intern::leer(anfrage)) return std::optional<Liste>(Liste{});
  auto frage = bedeutung_vorbereiten(anfrage);
  if (!frage) return std::unexpected(std::move(frage.error()));
  if (!*frage) return std::optional<Liste>{};
  auto vektor = frage_einbetten(**frage);
  if (!vektor) return std::optional<Liste>{};
  auto liste = bedeutung_finden(*vektor, weite, konto, ordner, limit, pflichtwoerter(**frage));
  if (!liste) return std::unexpected(std::move(liste.error()));
  return std::optional<Liste>(std::move(*liste));
}

ApiErgebnis<std::vector<dto::SuchtrefferDto>> Api::bedeutung_finden(const std::vector<float>& vektor,
                                                                    sicht::Suchweite weite, std::string_view konto,
                                                                    std::string_view ordner, std::uint32_t limit,
                                                                    std::string_view woerter_von) {
  using Liste = std::vector<dto::SuchtrefferDto>;
  const std::uint64_t n = index_.vector_count();
  const auto pflicht = korbel_search::einbettung::woerter(woerter_von);
  const auto teilt_wort = [&](const korbel_store::MessageRow& m) {
    return korbel_search::einbettung::teilt_ein_wort(pflicht, m.subject) ||
           (m.body_text && korbel_search::einbettung::teilt_ein_wort(pflicht, *m.body_text));
  };
  if (n == 0) return Liste{};
  const std::size_t decke = static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, nachbarn_grenze));
  std::size_t k = std::min<std::size_t>(4 * static_cast<std::size_t>(std::max<std::uint32_t>(limit, 1)), decke);
  std::map<std::string, std::vector<km::Folder>, std::less<>> ordnerlisten;  // read once per account and call

  for (;;) {
    auto hits = index_.vector_search(vektor, k);
    if (!hits) return std::unexpected(ApiError(std::move(hits.error())));
    Liste liste;
    for (const auto& hit : *hits) {
      if (liste.size() >= limit) break;
      std::string_view key = hit.key;
      const auto strich = key.find('/');
      const std::string hit_konto = strich == std::string_view::npos ? hauptkonto_ : std::string(key.substr(0, strich));
      const std::string id(strich == std::string_view::npos ? key : key.substr(strich + 1));
      if (weite != sicht::Suchweite::Alles && hit_konto != konto) continue;
      auto zeile = store().message_row(hit_konto, id);
      if (!zeile) return std::unexpected(ApiError(std::move(zeile.error())));
      if (!*zeile) continue;
      const korbel_store::MessageRow& m = **zeile;
      if (weite == sicht::Suchweite::Ordner && m.folder != ordner) continue;
      if (!woerter_von.empty() && !teilt_wort(m)) continue;

      auto it = ordnerlisten.find(hit_konto);
      if (it == ordnerlisten.end()) {
        auto gelesen = store().folders(hit_konto);
        if (!gelesen) return std::unexpected(ApiError(std::move(gelesen.error())));
        it = ordnerlisten.emplace(hit_konto, std::move(*gelesen)).first;
      }
      const auto f = std::find_if(it->second.begin(), it->second.end(),
                                  [&](const km::Folder& x) { return x.id.text() == m.folder; });
      if (f != it->second.end() && (f->role == km::FolderRole::trash || f->role == km::FolderRole::junk)) continue;

      dto::SuchtrefferDto t;
      t.id = m.id;
      t.konto = hit_konto;
      t.ordner = m.folder;
      t.ordnerName = f != it->second.end() ? f->name : std::string();
      t.subject = m.subject;
      // A stored but blank name says nothing; the address does.
      t.fromLabel = m.from_name && !intern::leer(*m.from_name) ? *m.from_name : m.from_email;
      t.receivedAt = m.received_at;
      t.gelesen = m.is_read;
      t.quelle = "bedeutung";
      t.hatAnhang = m.has_attachments;
      if (m.anlass) t.anlass = dto::anlass_dto(*m.anlass);
      liste.push_back(std::move(t));
    }
    if (liste.size() >= limit || k >= decke || hits->size() >= n) return liste;
    k = std::min(4 * k, decke);
  }
}

ApiErgebnis<std::optional<std::vector<dto::SuchtrefferDto>>> bedeutung_suchen(Kern& kern, std::string_view anfrage,
                                                                              sicht::Suchweite weite,
                                                                              std::string_view konto,
                                                                              std::string_view ordner,
                                                                              std::uint32_t limit) {
  using Liste = std::vector<dto::SuchtrefferDto>;
  if (intern::leer(anfrage)) return std::optional<Liste>(Liste{});
  const auto vergiftet = [] { return ApiError::ungueltig(korbel_basis::Vergiftet::meldung); };
  auto frage = kern.mit([&](Api& api) { return api.bedeutung_vorbereiten(anfrage); });
  if (!frage) return std::unexpected(vergiftet());
  if (!*frage) return std::unexpected(std::move(frage->error()));
  if (!**frage) return std::optional<Liste>{};
  // The lock is free while the endpoint is asked; the shared endpoint stays alive even if the slot changes.
  auto vektor = Api::frage_einbetten(***frage);
  if (!vektor) return std::optional<Liste>{};
  auto liste = kern.mit([&](Api& api) {
    return api.bedeutung_finden(*vektor, weite, konto, ordner, limit, Api::pflichtwoerter(***frage));
  });
  if (!liste) return std::unexpected(vergiftet());
  if (!*liste) return std::unexpected(std::move(liste->error()));
  return std::optional<Liste>(std::move(**liste));
}

ApiErgebnis<bool> Api::vektoren_sichern() {
  auto r = index_.sichern(true);
  if (!r) return std::unexpected(ApiError(std::move(r.error())));
  return *r;
}

korbel_search::einbettung::Endpunkteinbetter::Verbrauch Api::einbettverbrauch_buchen(std::int64_t wann) {
  auto* endpunkt = einbetter_.endpunkt();
  if (endpunkt == nullptr) return {};
  const auto verbrauch = endpunkt->verbrauch_nehmen();
  if (verbrauch.tokens == 0 && verbrauch.requests == 0) return verbrauch;
  const auto token =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(verbrauch.tokens, std::numeric_limits<std::uint32_t>::max()));
  if (auto r = store().verbrauch_buchen(hauptkonto_, "einbettung", endpunkt->client().modell(), token, 0, wann); !r) {
    // The usage is lost rather than failing the synchronisation it was made in.
    std::fputs(fmt::format("Einbettungsverbrauch nicht buchbar: {}\n", r.error().text()).c_str(), stderr);
  }
  return verbrauch;
}

}  // namespace korbel_app::api
