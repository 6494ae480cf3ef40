#pragma once
// Mail-side and status data objects that the settings, address and usage views fill. Only their fields are
// declared here; their JSON writers live with the other mail and status objects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korbel_app::dto {

// One mail category with its colour: the user's choice (`gewaehlt`) or the palette colour of its name.
struct KategorieDto {
  std::string name;
  std::string farbe;
  bool gewaehlt = false;
  friend bool operator==(const KategorieDto&, const KategorieDto&) = default;
};

// One mailbox with its own new-mail notice switch.
struct MeldungKontoDto {
  std::string adresse;
  std::string name;
  bool an = false;
  friend bool operator==(const MeldungKontoDto&, const MeldungKontoDto&) = default;
};

// A mail address with its display name (none when unknown).
struct AdresseDto {
  std::optional<std::string> name;
  std::string email;
  friend bool operator==(const AdresseDto&, const AdresseDto&) = default;
};

// Language-model usage of one mailbox and occasion.
struct VerbrauchZeileDto {
  std::string konto;
  std::string anlass;
  std::uint64_t eingabeToken = 0;
  std::uint64_t ausgabeToken = 0;
  std::uint64_t aufrufe = 0;
  friend bool operator==(const VerbrauchZeileDto&, const VerbrauchZeileDto&) = default;
};

// Language-model usage since a time: totals and one row per mailbox and occasion, most tokens first.
struct VerbrauchDto {
  std::uint64_t eingabeToken = 0;
  std::uint64_t ausgabeToken = 0;
  std::uint64_t aufrufe = 0;
  std::vector<VerbrauchZeileDto> zeilen;
  friend bool operator==(const VerbrauchDto&, const VerbrauchDto&) = default;
};

}  // namespace korbel_app::dto
