#include "app/api.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "agent/provider.hpp"
#include "app/api/testhilfe.hpp"

namespace korbel_app::api {
namespace {

namespace be = korbel_core::backend;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;
using testhilfe::Verzeichnis;

be::Mutation eine_mutation() {
  be::Mutation m;
  return m;
}

TEST(ApiKern, OhneKontoRoutetAllesOhneNamenZuKeinKonto) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api) << api.error().text();
  EXPECT_EQ(api->hauptkonto(), "");
  EXPECT_TRUE(api->nachtrag_faellig());
  for (std::optional<std::string> name :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"   "}}) {
    auto b = api->backend_von(name);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_NE(dynamic_cast<KeinKonto*>(&b->get()), nullptr);
  }
  auto& kein = api->backend_von(std::nullopt)->get();
  const auto c = kein.capabilities();
  EXPECT_TRUE(c.mail);
  EXPECT_EQ(c.push, be::PushKind::Poll);
  EXPECT_FALSE(c.calendar || c.contacts || c.tasks || c.notes || c.writable || c.rules || c.ordner_anlegen ||
               c.ablage_anlegen || c.abwesenheit || c.einladungen);

  auto s = kein.sync(korbel_core::ids::CollectionId{"INBOX"}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Nicht unterstützt: Es ist kein Postfach verbunden.");

  std::vector<be::Mutation> zwei{eine_mutation(), eine_mutation()};
  auto r = kein.apply(std::move(zwei));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  for (const auto& e : *r) {
    const auto* f = std::get_if<be::MutationResult::Failed>(&e.wert);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->message, "Es ist kein Postfach verbunden.");
    EXPECT_FALSE(f->retryable);
  }
  EXPECT_TRUE(kein.folders()->empty());
  EXPECT_TRUE(kein.contacts_in(korbel_core::ids::CollectionId{""})->empty());
  EXPECT_EQ(kein.task_save({}).error().text(), "Nicht unterstützt: Dieses Postfach kann keine Aufgaben schreiben.");

  EXPECT_EQ(fehlertext(api->backend_von(std::string("x@y.de"))), "Ablage: x@y.de ist hier nicht angebunden.");
  EXPECT_TRUE(api->konten()->empty());  // no accounts row without a mailbox
}

TEST(ApiKern, ZweiKerneImSpeicherSindUnabhaengig) {
  auto a = Api::ohne_konto(std::nullopt);
  auto b = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->store_schreiben("schluessel", "wert"));
  EXPECT_EQ(a->store().meta("schluessel").value(), std::optional<std::string>("wert"));
  EXPECT_EQ(b->store().meta("schluessel").value(), std::nullopt);
}

TEST(ApiKern, RoutingNachKontoname) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, "ich@firma.de");
  auto* haupt = &api.engine().backend();
  struct Fall {
    std::optional<std::string> name;
    std::string erwartet;  // "haupt" or the error text
  };
  const std::vector<Fall> faelle{
      {std::nullopt, "haupt"},
      {"", "haupt"},
      {"  ", "haupt"},
      {"ich@firma.de", "haupt"},
      {" ich@firma.de\t", "haupt"},
      {"ICH@firma.de", "Ablage: ICH@firma.de ist hier nicht angebunden."},
      {" fremd@firma.de ", "Ablage: fremd@firma.de ist hier nicht angebunden."},
  };
  for (const auto& f : faelle) {
    auto b = api.backend_von(f.name);
    if (f.erwartet == "haupt") {
      ASSERT_TRUE(b) << b.error().text();
      EXPECT_EQ(&b->get(), haupt);
    } else {
      EXPECT_EQ(fehlertext(b), f.erwartet);
    }
  }
}

TEST(ApiKern, AnbindenBrauchtAblageUndKeinenDoppelten) {
  auto ohne = kern(std::make_shared<FakeBackend>());
  EXPECT_EQ(fehlertext(ohne.geteilt_anbinden("team@firma.de", std::make_unique<FakeBackend>())),
            "Ablage: Freigegebene Postfächer brauchen eine Ablage auf der Platte.");
  EXPECT_TRUE(ohne.teilkonten().empty());

  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  auto team = std::make_shared<FakeBackend>();
  Api api = kern(haupt, "ich@firma.de", dir.pfad());
  ASSERT_TRUE(api.geteilt_anbinden("team@firma.de", testhilfe::geteilt(team)));
  ASSERT_EQ(api.teilkonten().size(), 1u);

  auto b = api.backend_von(std::string(" team@firma.de"));
  ASSERT_TRUE(b);
  b->get().rules();
  EXPECT_EQ(team->anzahl("rules"), 1u);
  EXPECT_EQ(haupt->anzahl("rules"), 0u);
  EXPECT_EQ(api.konten().value(), (std::vector<std::string>{"ich@firma.de", "team@firma.de"}));

  for (std::string name : {"team@firma.de", "ich@firma.de"}) {
    EXPECT_EQ(fehlertext(api.geteilt_anbinden(name, std::make_unique<FakeBackend>())),
              "Ablage: " + name + " ist bereits angebunden.");
  }
  EXPECT_EQ(api.teilkonten().size(), 1u);
}

TEST(ApiKern, KontoZeileWirdNurEinmalAngelegt) {
  Verzeichnis dir;
  {
    auto api = Api::mit_backend(dir.pfad(), std::make_unique<FakeBackend>(), "ich@firma.de", "Erste Anzeige");
    ASSERT_TRUE(api) << api.error().text();
    EXPECT_TRUE(std::filesystem::exists(dir.pfad() / "korbel.db"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.pfad() / "index"));
  }
  auto api = Api::mit_backend(dir.pfad(), std::make_unique<FakeBackend>(), "ich@firma.de", "Zweite Anzeige");
  ASSERT_TRUE(api) << api.error().text();
  auto uebersicht = api->store().account_uebersicht();
  ASSERT_TRUE(uebersicht);
  ASSERT_EQ(uebersicht->size(), 1u);
  EXPECT_EQ(uebersicht->front().display_name, "Erste Anzeige");
}

TEST(ApiKern, NeueAblageGehoertNurDemBenutzer) {
  Verzeichnis dir;
  const auto ablage = dir.pfad() / "daten" / "korbel";
  auto api = Api::ohne_konto(ablage);
  ASSERT_TRUE(api) << api.error().text();
  EXPECT_EQ(std::filesystem::status(ablage).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(api->status()->storage, "Platte");

  // A folder that already exists with a wider mode, and the database in it, become the user's alone too.
  namespace fs = std::filesystem;
  const auto alt = dir.pfad() / "alt";
  fs::create_directories(alt);
  {
    auto erst = Api::ohne_konto(alt);
    ASSERT_TRUE(erst);
  }
  fs::permissions(alt, fs::perms(0755));
  fs::permissions(alt / "korbel.db", fs::perms(0644));
  auto wieder = Api::ohne_konto(alt);
  ASSERT_TRUE(wieder) << wieder.error().text();
  EXPECT_EQ(fs::status(alt).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(alt / "korbel.db").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(ApiKern, KernHinterDerSperreWirdGetauscht) {
  Kern kern(std::move(*Api::ohne_konto(std::nullopt)));
  auto haupt = std::make_shared<FakeBackend>();
  {
    auto zugriff = kern.sperren();
    ASSERT_TRUE(zugriff);
    **zugriff = testhilfe::kern(haupt, "ich@firma.de");
  }
  auto konto = kern.mit([](Api& api) { return api.hauptkonto(); });
  ASSERT_TRUE(konto);
  EXPECT_EQ(*konto, "ich@firma.de");
}

TEST(ApiKern, AblageDieKeinVerzeichnisSeinKannScheitert) {
  Verzeichnis dir;
  std::ofstream(dir.pfad() / "datei") << "x";
  auto api = Api::ohne_konto(dir.pfad() / "datei" / "unter");
  ASSERT_FALSE(api);
  EXPECT_TRUE(api.error().ist<api_fehler::Ablage>()) << api.error().debug();
}

TEST(ApiKern, VektorbreiteAusDerEinstellung) {
  struct Fall {
    std::optional<std::string> wert;
    std::uint64_t breite;
  };
  // A width beyond every model (an earlier version took it from a model's probe) opens at the built-in width.
  const std::vector<Fall> faelle{{std::nullopt, 64}, {"+128", 128}, {"128", 128},    {"0", 64},
                                 {" 128", 64},       {"-5", 64},    {"12a", 64},     {"", 64},
                                 {"16384", 16'384},  {"16385", 64}, {"10000000", 64}};
  for (const auto& f : faelle) {
    auto store = korbel_store::Store::open_in_memory();
    ASSERT_TRUE(store);
    if (f.wert) {
      ASSERT_TRUE(store->set_meta("llm_einbett_breite", *f.wert));
    }
    const auto o = indexbau(*store);
    EXPECT_EQ(o.vektorbreite, f.breite) << f.wert.value_or("(fehlt)");
    EXPECT_EQ(o.schreibbudget, 50'000'000u);
    EXPECT_EQ(o.quantisierung, 0);
  }
}

TEST(ApiKern, KleineHelfer) {
  EXPECT_TRUE(kennung_unbekannt("Fehler: ErrorItemNotFound beim Lesen"));
  EXPECT_TRUE(kennung_unbekannt("ErrorInvalidIdMalformed"));
  EXPECT_FALSE(kennung_unbekannt("erroritemnotfound"));

  const std::vector<std::string> roh{" a ", "", "  ", "b", "a"};
  EXPECT_EQ(saeubern(roh), (std::vector<std::string>{"a", "b", "a"}));

  EXPECT_EQ(konto_oder_verbundenes(std::nullopt, "haupt"), "haupt");
  EXPECT_EQ(konto_oder_verbundenes(std::string(" \t"), "haupt"), "haupt");
  EXPECT_EQ(konto_oder_verbundenes(std::string(" x "), "haupt"), "x");
}

class Umgebung {
 public:
  Umgebung(const char* name, const char* wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    if (wert) {
      ::setenv(name, wert, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Umgebung() {
    if (alt_) {
      ::setenv(name_, alt_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> alt_;
};

TEST(ApiKern, ModellAusDerUmgebung) {
  {
    Umgebung url("KORBEL_LLM_URL", nullptr), modell("KORBEL_LLM_MODEL", "gross"), key("KORBEL_LLM_KEY", nullptr);
    EXPECT_EQ(provider_from_env(), nullptr);
    EXPECT_EQ(Api::ohne_konto(std::nullopt)->modell(), nullptr);
  }
  {
    Umgebung url("KORBEL_LLM_URL", "http://127.0.0.1:9/v1//"), modell("KORBEL_LLM_MODEL", nullptr),
        key("KORBEL_LLM_KEY", nullptr);
    auto p = std::dynamic_pointer_cast<korbel_agent::provider::OpenAiCompatible>(provider_from_env());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name(), "qwen3");
    EXPECT_EQ(p->url(), "http://127.0.0.1:9/v1");
    EXPECT_EQ(p->schluessel(), std::nullopt);
    EXPECT_TRUE(p->denken());
    EXPECT_EQ(p->gesamtzeit(), std::chrono::seconds(600));
    EXPECT_EQ(p->stillzeit(), std::chrono::seconds(90));
    EXPECT_EQ(p->verbindungszeit(), std::chrono::seconds(10));
    auto api = Api::ohne_konto(std::nullopt);
    ASSERT_NE(api->modell(), nullptr);
    EXPECT_EQ(api->modell()->name(), "qwen3");
  }
  {
    Umgebung url("KORBEL_LLM_URL", ""), modell("KORBEL_LLM_MODEL", "gross"), key("KORBEL_LLM_KEY", "geheim");
    auto p = std::dynamic_pointer_cast<korbel_agent::provider::OpenAiCompatible>(provider_from_env());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->url(), "");
    EXPECT_EQ(p->name(), "gross");
    EXPECT_EQ(p->schluessel(), std::optional<std::string>("geheim"));
  }
}

TEST(ApiKern, FehlertexteJeArt) {
  struct Fall {
    ApiError fehler;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {korbel_store::StoreError::db("kaputt"), "Speicher: Datenbankfehler: kaputt"},
      {korbel_search::SearchError::text("zu"), "Index: Volltextindex: zu"},
      {ApiError::sync_backend(korbel_core::error::Error::other("weg")), "Synchronisierung: Adapter: weg"},
      {ApiError::no_model(), "Es ist kein Modell eingerichtet. Endpunkt über KORBEL_LLM_URL setzen."},
      {ApiError::agent("nein"), "Assistent: nein"},
      {ApiError::not_found("M1"), "Nachricht M1 nicht gefunden"},
      {ApiError::ablage("voll"), "Ablage: voll"},
      {ApiError::anbieter(korbel_core::error::Error::other("abgelehnt")), "Postfach: abgelehnt"},
      {ApiError::ungueltig("So nicht."), "So nicht."},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.fehler.text(), f.text);
  EXPECT_EQ(ApiError::no_model().debug(), "NoModel");
  EXPECT_EQ(ApiError::not_found("M1").debug(), "NotFound(\"M1\")");
}

}  // namespace
}  // namespace korbel_app::api
