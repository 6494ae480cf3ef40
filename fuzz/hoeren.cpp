// Fuzz target: the files of a dictation model and a recording: WAV, safetensors, tokenizer.json and config.json.
// The first byte chooses the reader.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hoeren/aufbau.hpp"
#include "hoeren/safetensors.hpp"
#include "hoeren/wav.hpp"
#include "hoeren/wortschatz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  const std::span<const std::uint8_t> rest(daten + 1, groesse - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (daten[0] % 4) {
    case 0:
      (void)korbel_hoeren::pcm_aus_wav(rest);
      break;
    case 1:
      if (auto tensoren = korbel_hoeren::safetensors_kopf(rest)) {
        for (const auto& [name, t] : *tensoren) (void)korbel_hoeren::als_f32(name, t);
      }
      break;
    case 2:
      if (auto w = korbel_hoeren::Wortschatz::lesen(text)) {
        // The bytes of the file as token ids, decoded back to text.
        std::vector<std::uint32_t> ids(rest.begin(), rest.begin() + static_cast<long>(std::min<std::size_t>(64, rest.size())));
        (void)w->text(ids);
      }
      break;
    default:
      (void)korbel_hoeren::aufbau_lesen(text);
  }
  return 0;
}
