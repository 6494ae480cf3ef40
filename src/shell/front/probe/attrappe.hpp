// A stand-in for the command dispatcher in front-end tests: answers a few commands like a core
// without account, `messages` with 10,000 rows, commands a test sets up with fixed answers or with answers made from
// the call, and refuses the rest by name.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bruecke.hpp"

namespace korbel::front {

class Attrappe final : public Befehlsziel {
 public:
  void aufrufen(Aufruf aufruf, Antworten antworten) override {
    {
      std::lock_guard lock(sperre_);
      aufrufe_.push_back(aufruf);
    }
    antworten(antwort_fuer(aufruf));
  }

  /// From now on `befehl` succeeds with the JSON `antwort`.
  void festlegen(std::string befehl, std::string antwort) {
    std::lock_guard lock(sperre_);
    gemacht_.erase(befehl);
    fest_[std::move(befehl)] = std::move(antwort);
  }

  /// From now on `befehl` succeeds with the JSON that `antwort` makes from the call (whichever `festlegen` comes
  /// later wins).
  void festlegen(std::string befehl, std::function<std::string(const Aufruf&)> antwort) {
    std::lock_guard lock(sperre_);
    fest_.erase(befehl);
    gemacht_[std::move(befehl)] = std::move(antwort);
  }

  std::vector<Aufruf> aufrufe() const {
    std::lock_guard lock(sperre_);
    return aufrufe_;
  }

 private:
  Antwort antwort_fuer(const Aufruf& a) {
    const std::string& b = a.befehl;
    {
      std::lock_guard lock(sperre_);
      if (auto it = fest_.find(b); it != fest_.end()) return {true, it->second};
    }
    std::function<std::string(const Aufruf&)> machen;
    {
      std::lock_guard lock(sperre_);
      if (auto it = gemacht_.find(b); it != gemacht_.end()) machen = it->second;
    }
    if (machen) return {true, machen(a)};
    if (b == "status") {
      return {true,
              R"({"account":"","messageCount":0,"embedBacklog":0,"volltextOffen":0,"indexedDocuments":0,)"
              R"("indexedVectors":0,"semanticReady":false,"storage":"Platte","vectorStart":"neu","encrypted":false,)"
              R"("storageGrund":null})"};
    }
    if (b == "sync_stand") return {true, "0"};
    if (b == "hinweis" || b == "konto_aktuell" || b == "message" || b == "protokoll_marke") return {true, "null"};
    if (b == "konten") return {true, "[]"};
    if (b == "fassung") return {true, R"("0.3.40")"};
    if (b == "sync_fortschritt") {
      return {true, R"({"laeuft":false,"ordner":"","ordnerFertig":0,"ordnerGesamt":0,"geholt":0,"erwartet":0,)"
                    R"("dauerMs":0,"restMs":null})"};
    }
    if (b == "echo") return {true, a.argumente};
    if (b == "messages") return {true, zeilen()};
    return {false, fmt::format(R"("Der Befehl „{}“ ist noch nicht gebaut.")", b)};
  }

  // Message rows of the size a real list has.
  const std::string& zeilen() {
    std::call_once(zeilen_gebaut_, [this] {
      zeilen_.assign(1, '[');
      for (int i = 0; i < 10000; ++i) {
        if (i > 0) zeilen_ += ',';
        zeilen_ += fmt::format(
            R"({{"id":"postfach@example.org\u0001AAMkAGI2TG93AAA{0:06}","subject":"Angebot Halle Süd, Stand {0}",)"
            R"("from":"Erika Mustermann","fromAddress":"erika.mustermann@example.org","date":{1},)"
            R"("preview":"Guten Tag, anbei der überarbeitete Stand der Unterlagen für die Besprechung am Donnerstag.",)"
            R"("isRead":{2},"isFlagged":false,"hasAttachments":{3},"categories":[],"importance":"normal"}})",
            i, 1765000000000LL - i * 60000LL, i % 3 == 0 ? "false" : "true", i % 7 == 0 ? "true" : "false");
      }
      zeilen_ += "]";
    });
    return zeilen_;
  }

  mutable std::mutex sperre_;
  std::vector<Aufruf> aufrufe_;
  std::map<std::string, std::string> fest_;
  std::map<std::string, std::function<std::string(const Aufruf&)>> gemacht_;
  std::once_flag zeilen_gebaut_;
  std::string zeilen_;
};

}  // namespace korbel::front
