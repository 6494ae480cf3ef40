#include "search/volltext.hpp"

#include <system_error>
#include <utility>

#include <xapian.h>

#include "basis/sha256.hpp"
#include "core/docs.hpp"
#include "core/suchanfrage.hpp"
#include "search/analyse.hpp"
#include "search/lang.hpp"
#include "search/schema.hpp"
#include "store/dateien.hpp"

namespace korbel_search {
namespace {

namespace fs = std::filesystem;
using analyse::Analysator;
using schema::Handle;

constexpr std::string_view schema_abweichung = "An index exists but the schema does not match.";

// Xapian refuses terms longer than 245 bytes; a raw value that long is indexed by its digest instead. No
// field prefix begins with "XH", so such a term never meets an ordinary one.
constexpr std::size_t max_termlaenge = 240;

std::string roher_term(std::string_view praefix, std::string_view wert) {
  if (praefix.size() + wert.size() <= max_termlaenge) return std::string(praefix) + std::string(wert);
  return "XH" + std::string(praefix) + korbel_basis::sha256::hex(wert);
}

std::string praefix(Handle h) { return std::string(schema::build_schema()[h].praefix); }
Xapian::valueno slot(Handle h) { return *schema::build_schema()[h].slot; }

// Signed 64-bit as 8 bytes that sort like the numbers.
std::string i64_wert(std::int64_t zahl) {
  auto u = static_cast<std::uint64_t>(zahl) ^ (std::uint64_t{1} << 63);
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, u >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(u & 0xff);
  return bytes;
}

std::int64_t i64_aus(const std::string& bytes) {
  if (bytes.size() != 8) return 0;
  std::uint64_t u = 0;
  for (const char c : bytes) u = (u << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int64_t>(u ^ (std::uint64_t{1} << 63));
}

// One pending change: replace the documents holding `term` by `doc`, or delete them when there is none.
struct Aenderung {
  std::string term;
  std::optional<Xapian::Document> doc;
};

enum class Hindernis { Sperre, Schaden };

struct Offen {
  Xapian::WritableDatabase db;
  Volltextstand stand;
};

struct Fehlschlag {
  Hindernis art;
  std::string text;
};

// Creates a fresh index's schema entry, or checks an existing one and reads a little of every table, so that
// damage shows now and not in the middle of a synchronisation.
std::optional<std::string> schema_pruefen(Xapian::WritableDatabase& db, Volltextstand& stand) {
  const std::string soll = schema::beschreibung(schema::build_schema());
  const std::string ist = db.get_metadata(std::string(schema::metadaten_schluessel));
  if (ist.empty()) {
    const bool leer = db.get_lastdocid() == 0 && db.allterms_begin() == db.allterms_end() &&
                      db.metadata_keys_begin() == db.metadata_keys_end();
    if (!leer) return std::string(schema_abweichung);
    db.set_metadata(std::string(schema::metadaten_schluessel), soll);
    db.set_metadata(std::string(schema::fassung_schluessel), std::string(dokumentfassung));
    db.commit();
    stand = Volltextstand::Neu;
    return std::nullopt;
  }
  if (ist != soll) return std::string(schema_abweichung);
  const bool aktuell = db.get_metadata(std::string(schema::fassung_schluessel)) == dokumentfassung;
  if (db.get_doccount() > 0) {
    const auto erstes = db.postlist_begin("");
    if (erstes != db.postlist_end("")) {
      const Xapian::Document doc = db.get_document(*erstes);
      (void)doc.get_value(slot(Handle::key));
      (void)doc.get_data();
      (void)std::distance(doc.termlist_begin(), doc.termlist_end());
    }
  }
  stand = aktuell ? Volltextstand::Geladen : Volltextstand::Veraltet;
  return std::nullopt;
}

// The first entry of the index folder that is no plain file (a named pipe at its lock file would keep the open
// waiting for a writer for good), as a German sentence.
std::optional<std::string> ungewoehnlich(const fs::path& pfad) {
  std::error_code ec;
  for (fs::directory_iterator it(pfad, ec), ende; !ec && it != ende; it.increment(ec)) {
    std::error_code f;
    if (!fs::is_regular_file(it->path(), f)) {
      return it->path().filename().string() + " im Suchindex ist keine gewöhnliche Datei";
    }
  }
  return std::nullopt;
}

std::expected<Offen, Fehlschlag> auf_platte_oeffnen(const fs::path& pfad) {
  if (auto warum = ungewoehnlich(pfad)) return std::unexpected(Fehlschlag{Hindernis::Schaden, std::move(*warum)});
  try {
    Xapian::WritableDatabase db(pfad.string(), Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
    Volltextstand stand = Volltextstand::Neu;
    if (auto abweichung = schema_pruefen(db, stand)) {
      return std::unexpected(Fehlschlag{Hindernis::Schaden, std::move(*abweichung)});
    }
    return Offen{std::move(db), stand};
  } catch (const Xapian::DatabaseLockError& e) {
    return std::unexpected(Fehlschlag{Hindernis::Sperre, e.get_description()});
  } catch (const Xapian::Error& e) {
    return std::unexpected(Fehlschlag{Hindernis::Schaden, e.get_description()});
  } catch (const std::exception& e) {
    return std::unexpected(Fehlschlag{Hindernis::Schaden, e.what()});
  }
}

// Moves the full-text database out of the way (replacing one moved aside earlier); failing that, deletes it.
std::expected<void, std::string> beiseite_legen(const fs::path& dir) {
  const fs::path pfad = dir / volltext_ordner;
  const fs::path ziel = dir / verworfen_ordner;
  std::error_code ec;
  fs::remove_all(ziel, ec);
  fs::rename(pfad, ziel, ec);
  if (!ec) return {};
  std::error_code ec2;
  fs::remove_all(pfad, ec2);
  if (ec2) return std::unexpected(ec2.message());
  return {};
}

// What a built document holds on the heap until Xapian has taken it in: per distinct term a tree node with the
// term's text, its counts and its list of positions (growing by doubling), per value a node with its text. Counted
// from the document rather than from the length of the mail, which missed four fifths of it: a word costs far more
// as a term than as text.
std::uint64_t gehaltene_bytes(const Xapian::Document& doc) {
  constexpr std::uint64_t je_dokument = 320;  // the document and its two trees
  constexpr std::uint64_t je_knoten = 128;    // a tree node with a short string and the term's counts, with the
                                              // allocator's own words
  std::uint64_t n = je_dokument;
  for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
    const std::uint64_t laenge = (*t).size();
    n += je_knoten + (laenge > 15 ? laenge + 17 : 0);
    if (const std::uint64_t positionen = t.positionlist_count(); positionen > 0) n += 24 + 6 * positionen;
  }
  for (auto w = doc.values_begin(); w != doc.values_end(); ++w) n += je_knoten + (*w).size();
  return n;
}

// The query for one word or address of a search: a word in any text field, stemmed as the field's language does,
// or in the sender; an address's words in their order (a dropped word leaves its gap) in one text field, or all of
// them in the sender, which keeps no positions. None when the analysers drop every word.
std::optional<Xapian::Query> gliedanfrage(analyse::Register& analysatoren,
                                          const korbel_core::suchanfrage::Glied& glied) {
  const Handle textfelder[] = {Handle::subject_de, Handle::body_de, Handle::subject_en, Handle::body_en};
  std::vector<Xapian::Query> felder;
  for (const Handle feld : textfelder) {
    const auto analysator = feld == Handle::subject_de || feld == Handle::body_de ? Analysator::De : Analysator::En;
    std::vector<Xapian::Query> terme;
    for (const auto wort : glied.woerter) {
      if (auto t = analysatoren.term(analysator, wort); !t.empty()) terme.emplace_back(praefix(feld) + t);
    }
    if (terme.size() == 1) {
      felder.push_back(std::move(terme.front()));
    } else if (!terme.empty()) {
      felder.emplace_back(Xapian::Query::OP_PHRASE, terme.begin(), terme.end(),
                          static_cast<Xapian::termcount>(glied.woerter.size()));
    }
  }
  std::vector<Xapian::Query> absender;
  for (const auto wort : glied.woerter) {
    if (auto t = analysatoren.term(Analysator::Raw, wort); !t.empty())
      absender.emplace_back(praefix(Handle::sender) + t);
  }
  if (!absender.empty()) felder.emplace_back(Xapian::Query::OP_AND, absender.begin(), absender.end());
  if (felder.empty()) return std::nullopt;
  return Xapian::Query(Xapian::Query::OP_OR, felder.begin(), felder.end());
}

}  // namespace

struct SearchIndex::Volltext {
  Xapian::WritableDatabase schreiber;
  // On disk a reader of the last commit; in memory the writer itself, which changes only at commit.
  mutable std::optional<Xapian::Database> leser;
  mutable analyse::Register analysatoren;
  std::optional<fs::path> verzeichnis;
  std::uint64_t budget = 0;
  std::vector<Aenderung> ausstehend;
  std::uint64_t ausstehend_bytes = 0;
  Volltextstand stand = Volltextstand::Neu;
  std::string grund;
  // On disk the changes since the last commit are applied inside a Xapian transaction: dropped with the object
  // they are lost, as the commit contract says, instead of being written by the writer's destructor.
  bool in_transaktion = false;

  void aendern_beginnen() {
    if (in_transaktion || !verzeichnis) return;
    schreiber.begin_transaction(false);
    in_transaktion = true;
  }

  void festschreiben() {
    if (in_transaktion) {
      schreiber.commit_transaction();
      in_transaktion = false;
    }
    schreiber.commit();
    ausstehend_bytes = 0;
  }

  const Xapian::Database& lesen() const {
    if (leser) return *leser;
    return schreiber;
  }

  // Hands the pending changes to Xapian; those handed over leave the list even when a later one fails.
  void anwenden() {
    std::size_t fertig = 0;
    try {
      for (auto& a : ausstehend) {
        if (a.doc) {
          schreiber.replace_document(a.term, *a.doc);
        } else {
          schreiber.delete_document(a.term);
        }
        ++fertig;
      }
    } catch (...) {
      ausstehend.erase(ausstehend.begin(), ausstehend.begin() + static_cast<std::ptrdiff_t>(fertig));
      throw;
    }
    ausstehend.clear();
  }

  Xapian::Document dokument(const Document& d) {
    Xapian::Document doc;
    const bool englisch = lang::detect(d.subject + " " + d.body);
    const std::string sprache = englisch ? "en" : "de";
    doc.add_boolean_term(roher_term(praefix(Handle::key), d.key));
    doc.add_boolean_term(roher_term(praefix(Handle::account), d.account));
    doc.add_boolean_term(roher_term(praefix(Handle::lang), sprache));
    const auto analysator = englisch ? Analysator::En : Analysator::De;
    const auto mit_positionen = [&](Handle feld, std::string_view text) {
      const std::string p = praefix(feld);
      for (const auto& t : analysatoren.anwenden(analysator, text)) doc.add_posting(p + t.text, t.position + 1);
    };
    mit_positionen(englisch ? Handle::subject_en : Handle::subject_de, d.subject);
    mit_positionen(englisch ? Handle::body_en : Handle::body_de, d.body);
    const std::string p = praefix(Handle::sender);
    for (const auto& t : analysatoren.anwenden(Analysator::Raw, d.sender)) doc.add_term(p + t.text);
    doc.add_value(slot(Handle::key), d.key);
    doc.add_value(slot(Handle::account), d.account);
    doc.add_value(slot(Handle::lang), sprache);
    doc.add_value(slot(Handle::received_at), i64_wert(d.received_at));
    return doc;
  }
};

Document dokument(std::string_view konto, korbel_store::Indexzeile zeile) {
  namespace ki = korbel_core::ids;
  Document doc;
  doc.key = korbel_core::docs::doc_key(ki::AccountId(std::string(konto)), ki::ItemId(zeile.id));
  doc.account = std::string(konto);
  doc.subject = std::move(zeile.subject);
  doc.body = std::move(zeile.body_text);
  doc.sender = std::move(zeile.from_label);
  if (!zeile.from_email.empty() && zeile.from_email != doc.sender) doc.sender += " " + zeile.from_email;
  doc.received_at = zeile.received_at;
  return doc;
}

SearchIndex::SearchIndex(std::unique_ptr<Volltext> volltext, Vektorindex vektoren)
    : volltext_(std::move(volltext)), vektoren_(std::move(vektoren)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex() = default;

std::expected<SearchIndex, SearchError> SearchIndex::open(const fs::path& dir, const SearchOptions& optionen) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(SearchError::io(ec.message()));
  if (!fs::is_directory(dir, ec)) {
    return std::unexpected(SearchError::dir(std::error_code(ENOTDIR, std::generic_category()).message()));
  }
  // The index holds words of the user's mail: only the owner may look, also into an index made earlier.
  if (auto r = korbel_store::privat_halten(dir); !r) return std::unexpected(SearchError::dir(r.error().message()));

  auto v = std::make_unique<Volltext>();
  const fs::path pfad = dir / volltext_ordner;
  auto offen = auf_platte_oeffnen(pfad);
  if (!offen && offen.error().art == Hindernis::Sperre) return std::unexpected(SearchError::text(offen.error().text));
  if (!offen) {
    // Derived data: rebuilt from the store, never a reason to refuse the mailbox.
    v->grund = offen.error().text;
    if (auto r = beiseite_legen(dir); !r) return std::unexpected(SearchError::dir(r.error()));
    offen = auf_platte_oeffnen(pfad);
    if (!offen && offen.error().art == Hindernis::Sperre) return std::unexpected(SearchError::text(offen.error().text));
    if (!offen) return std::unexpected(SearchError::dir(offen.error().text));
    offen->stand = Volltextstand::Neuaufgebaut;
  }
  v->schreiber = std::move(offen->db);
  v->stand = offen->stand;
  v->verzeichnis = dir;
  v->budget = optionen.schreibbudget;
  try {
    v->leser.emplace(pfad.string());
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError::text(e.get_description()));
  }

  auto vektoren = Vektorindex::oeffnen(dir, optionen.vektorbreite, optionen.quantisierung);
  if (!vektoren) return std::unexpected(std::move(vektoren.error()));
  (void)korbel_store::privat_halten(dir);  // what the index just wrote, with the process's default mode
  return SearchIndex(std::move(v), std::move(*vektoren));
}

std::expected<SearchIndex, SearchError> SearchIndex::in_memory(const SearchOptions& optionen) {
  auto v = std::make_unique<Volltext>();
  try {
    v->schreiber = Xapian::WritableDatabase(std::string(), Xapian::DB_BACKEND_INMEMORY);
    v->schreiber.set_metadata(std::string(schema::metadaten_schluessel), schema::beschreibung(schema::build_schema()));
    v->schreiber.set_metadata(std::string(schema::fassung_schluessel), std::string(dokumentfassung));
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError::text(e.get_description()));
  }
  v->budget = optionen.schreibbudget;
  auto vektoren = Vektorindex::oeffnen(std::nullopt, optionen.vektorbreite, optionen.quantisierung);
  if (!vektoren) return std::unexpected(std::move(vektoren.error()));
  return SearchIndex(std::move(v), std::move(*vektoren));
}

std::expected<void, SearchError> SearchIndex::upsert(const Document& doc) {
  if (doc.embedding && doc.embedding->size() != vektoren_.vektorbreite()) {
    return std::unexpected(SearchError::dimension(vektoren_.vektorbreite(), doc.embedding->size()));
  }
  Volltext& v = *volltext_;
  try {
    auto xdoc = v.dokument(doc);
    v.ausstehend_bytes += gehaltene_bytes(xdoc);
    if (v.verzeichnis) {
      // On disk the searches read the last commit, so the document goes to Xapian at once: its buffered postings
      // take far less memory than the built document would while waiting for the commit.
      v.aendern_beginnen();
      v.schreiber.replace_document(roher_term(praefix(Handle::key), doc.key), xdoc);
      if (v.ausstehend_bytes >= v.budget) v.festschreiben();
    } else {
      // In memory the writer is what searches read: changes wait for the commit.
      v.ausstehend.push_back({roher_term(praefix(Handle::key), doc.key), std::move(xdoc)});
    }
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError::text(e.get_description()));
  }
  if (doc.embedding) return vektoren_.put_vector(doc.key, *doc.embedding);
  return {};
}

void SearchIndex::remove(std::string_view key) {
  Volltext& v = *volltext_;
  v.ausstehend.push_back({roher_term(praefix(Handle::key), key), std::nullopt});
  v.ausstehend_bytes += 64 + key.size();
  if (v.verzeichnis) {
    try {
      v.aendern_beginnen();
      v.anwenden();
    } catch (const Xapian::Error&) {
      // Stays queued; the next commit applies it or reports why it cannot.
    }
  }
  vektoren_.entfernen(key);
}

std::expected<void, SearchError> SearchIndex::commit() {
  Volltext& v = *volltext_;
  try {
    if (!v.ausstehend.empty()) v.aendern_beginnen();
    v.anwenden();
    v.festschreiben();
    if (v.leser) v.leser->reopen();
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError::text(e.get_description()));
  }
  return {};
}

std::uint64_t SearchIndex::doc_count() const {
  try {
    return volltext_->lesen().get_doccount();
  } catch (const Xapian::Error&) {
    return 0;
  }
}

std::expected<std::vector<Volltexttreffer>, SearchError> SearchIndex::volltext_suchen(std::string_view anfrage,
                                                                                      std::size_t grenze) const {
  const Volltext& v = *volltext_;
  std::vector<Volltexttreffer> treffer;
  if (grenze == 0) return treffer;
  std::vector<Xapian::Query> alle;
  for (const auto& glied : korbel_core::suchanfrage::glieder(anfrage)) {
    if (auto q = gliedanfrage(v.analysatoren, glied)) alle.push_back(std::move(*q));
  }
  if (alle.empty()) return treffer;
  const Xapian::Query query(Xapian::Query::OP_AND, alle.begin(), alle.end());

  for (int versuch = 0;; ++versuch) {
    try {
      Xapian::Enquire enquire(v.lesen());
      enquire.set_query(query);
      const Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(grenze));
      treffer.clear();
      for (auto it = mset.begin(); it != mset.end(); ++it) {
        const Xapian::Document doc = it.get_document();
        treffer.push_back({doc.get_value(slot(Handle::key)), doc.get_value(slot(Handle::account)),
                           doc.get_value(slot(Handle::lang)), i64_aus(doc.get_value(slot(Handle::received_at))),
                           it.get_weight()});
      }
      return treffer;
    } catch (const Xapian::DatabaseModifiedError& e) {
      // The writer wrote out more than the reader's revision could keep: read the newest state instead.
      if (versuch > 0 || !v.leser) return std::unexpected(SearchError::text(e.get_description()));
      try {
        v.leser->reopen();
      } catch (const Xapian::Error& e2) {
        return std::unexpected(SearchError::text(e2.get_description()));
      }
    } catch (const Xapian::Error& e) {
      return std::unexpected(SearchError::text(e.get_description()));
    }
  }
}

Volltextstand SearchIndex::volltextstand() const { return volltext_->stand; }

std::expected<void, SearchError> SearchIndex::dokumentfassung_vermerken() {
  try {
    volltext_->schreiber.set_metadata(std::string(schema::fassung_schluessel), std::string(dokumentfassung));
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError::text(e.get_description()));
  }
  return commit();
}
const std::string& SearchIndex::volltext_grund() const { return volltext_->grund; }
const std::optional<fs::path>& SearchIndex::verzeichnis() const { return volltext_->verzeichnis; }

std::expected<void, SearchError> SearchIndex::put_vector(std::string_view key, std::span<const float> vektor) {
  return vektoren_.put_vector(key, vektor);
}
std::expected<void, SearchError> SearchIndex::attach_embedding(std::string_view key, std::span<const float> vektor) {
  return vektoren_.attach_embedding(key, vektor);
}
std::expected<std::vector<Hit>, SearchError> SearchIndex::vector_search(std::span<const float> anfrage,
                                                                        std::size_t k) const {
  return vektoren_.vector_search(anfrage, k);
}
std::uint64_t SearchIndex::vector_count() const { return vektoren_.vector_count(); }
std::expected<void, SearchError> SearchIndex::vektoren_sichern() { return vektoren_.vektoren_sichern(); }
std::expected<bool, SearchError> SearchIndex::sichern(bool erzwingen) { return vektoren_.sichern(erzwingen); }
std::expected<bool, SearchError> SearchIndex::vektorbreite_setzen(std::uint64_t breite) {
  return vektoren_.vektorbreite_setzen(breite);
}
std::uint64_t SearchIndex::vektorbreite() const { return vektoren_.vektorbreite(); }
Vektorstand SearchIndex::vektorstand() const { return vektoren_.vektorstand(); }
const Vektorindex& SearchIndex::vektoren() const { return vektoren_; }

}  // namespace korbel_search
