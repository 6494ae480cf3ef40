#pragma once
// A fake OpenAI-compatible embeddings endpoint on 127.0.0.1 for the tests of the embeddings client and the
// embedding queue: it answers POST {basis_url}/embeddings with one deterministic vector per input text, records
// every request, and plays scripted answers (widths, order, missing entries, error statuses, raw bodies, delays).
// Every member function is safe to call from any thread while the server runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing {

// One scripted answer; the defaults give the normal answer.
struct EinbettSchritt {
  int status = 200;
  // The body verbatim (nothing is computed); with a status other than 200 and no body, a JSON error object.
  std::optional<std::string> rumpf;
  std::optional<std::size_t> breite;              // width of every vector of this answer
  std::map<std::size_t, std::size_t> breite_bei;  // width for single text positions
  bool umgekehrt = false;                         // entries in reverse order, with correct "index"
  bool ohne_index = false;                        // entries without "index", in input order
  std::size_t fehlende = 0;                       // this many entries dropped from the end
  std::optional<std::string> usage;               // raw JSON of "usage"; "" leaves it out
  std::chrono::milliseconds verzoegerung{0};      // wait before the answer head
  bool rumpf_haengt = false;                      // the head goes out, the body never comes
};

struct EinbettAufruf {
  std::string methode;
  std::string pfad;
  std::string autorisierung;  // the Authorization header, empty when absent
  std::string inhaltstyp;     // the Content-Type header
  std::string modell;
  std::vector<std::string> texte;
  std::string rumpf;  // as received
};

class FakeEinbettung {
 public:
  // Starts serving at once with vectors of `breite` values.
  explicit FakeEinbettung(std::size_t breite = 8);
  ~FakeEinbettung();
  FakeEinbettung(const FakeEinbettung&) = delete;
  FakeEinbettung& operator=(const FakeEinbettung&) = delete;

  // "http://127.0.0.1:PORT/v1", without a trailing slash.
  std::string basis_url() const;
  void breite_setzen(std::size_t breite);
  // Answers of the next requests, one each in the order planned; afterwards the normal answer again.
  void planen(EinbettSchritt schritt);
  std::vector<EinbettAufruf> aufrufe() const;

  // The vector the fake gives `text`: the same for the same text and width, never all zero, every value exact
  // in JSON and as a 32-bit float.
  static std::vector<float> vektor(std::string_view text, std::size_t breite);

  struct Innen;

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel_testing
