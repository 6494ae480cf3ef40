// Desktop: the main window counts as come up once a call of its page has been answered, not once a call arrives. The
// bridge first holds every call the page sends: however many came, the start has not come up. Then it lets them go to
// the stand-in dispatcher, and the first answer makes it come up.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/front/desktop/desktop.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/probe/probenlauf.hpp"

namespace korbel::front {

namespace {

// Holds every call until `freigeben`, then hands them, and each one after, to `echt`.
class Zurueckhalter final : public Befehlsziel {
 public:
  explicit Zurueckhalter(Befehlsziel& echt) : echt_(echt) {}

  void aufrufen(Aufruf aufruf, Antworten antworten) override {
    {
      std::lock_guard lock(sperre_);
      if (!frei_) {
        gehalten_.emplace_back(std::move(aufruf), std::move(antworten));
        return;
      }
    }
    echt_.aufrufen(std::move(aufruf), std::move(antworten));
  }

  std::size_t gehalten() {
    std::lock_guard lock(sperre_);
    return gehalten_.size();
  }

  void freigeben() {
    std::vector<std::pair<Aufruf, Antworten>> los;
    {
      std::lock_guard lock(sperre_);
      frei_ = true;
      los.swap(gehalten_);
    }
    for (auto& [aufruf, antworten] : los) echt_.aufrufen(std::move(aufruf), std::move(antworten));
  }

 private:
  Befehlsziel& echt_;
  std::mutex sperre_;
  bool frei_ = false;
  std::vector<std::pair<Aufruf, Antworten>> gehalten_;
};

struct Lauf : Probenlauf {
  Zurueckhalter* ziel = nullptr;
  bool hochgekommen = false;  // on the UI thread
  bool freigegeben = false;
};

// Looks at the run on the UI thread until it has ended: the page's calls held, then let go.
gboolean nachsehen(gpointer daten) {
  auto* l = static_cast<Lauf*>(daten);
  if (l->fenster == nullptr) return G_SOURCE_REMOVE;
  if (!l->freigegeben) {
    if (l->ziel->gehalten() == 0) return G_SOURCE_CONTINUE;
    if (l->hochgekommen) {
      beenden(l, 1, "hochgekommen, obwohl kein Aufruf der Seite beantwortet war");
      return G_SOURCE_REMOVE;
    }
    l->freigegeben = true;
    l->ziel->freigeben();
    return G_SOURCE_CONTINUE;
  }
  if (!l->hochgekommen) return G_SOURCE_CONTINUE;
  beenden(l, 0, "erst mit der ersten Antwort hochgekommen");
  return G_SOURCE_REMOVE;
}

}  // namespace

int brueckenprobe(Attrappe& echt) {
  Zurueckhalter ziel(echt);
  Lauf lauf;
  lauf.name = "brueckenprobe";
  lauf.ziel = &ziel;
  frist_setzen(&lauf, 240);
  desktop::Beobachter beobachter;
  beobachter.geladen = [&lauf](GtkWindow* fenster, WebKitWebView* ansicht) {
    lauf.fenster = fenster;
    lauf.ansicht = ansicht;
    g_timeout_add(10, nachsehen, &lauf);
  };
  DesktopOptionen optionen;
  optionen.eingerichtet = [&lauf](Oberflaeche& o) { o.beim_ersten_aufruf([&lauf] { lauf.hochgekommen = true; }); };
  desktop::vorbereiten(optionen);
  const int status = desktop::laufen(ziel, optionen, std::move(beobachter));
  return status != 0 ? status : lauf.status;
}

}  // namespace korbel::front
