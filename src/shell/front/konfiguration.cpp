#include "shell/front/konfiguration.hpp"

#include <charconv>

namespace korbel::front {

namespace {

int zahl(std::string_view& rest) {
  int wert = 0;
  const auto [ende, fehler] = std::from_chars(rest.data(), rest.data() + rest.size(), wert);
  rest.remove_prefix(static_cast<std::size_t>(ende - rest.data()));
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  return fehler == std::errc() ? wert : 0;
}

}  // namespace

Fassung laufende_fassung() {
  std::string_view rest = kFassung;
  Fassung f;
  f.haupt = zahl(rest);
  f.neben = zahl(rest);
  f.flick = zahl(rest);
  return f;
}

std::string sicherheitsregel_mit(std::span<const std::string_view> hashes) {
  std::string regel(kSicherheitsregel);
  if (hashes.empty()) return regel;
  regel += "; script-src 'self'";
  for (const auto h : hashes) {
    regel += ' ';
    regel += h;
  }
  return regel;
}

const Aktualisierung& aktualisierung() {
  static const Aktualisierung a{
      "https://updates.vexo-pavon.de/korbel/latest.json",
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEMwMjA3NzI0RkU2NzdCRQpSV1MrZCtaUGNnY0NqSWlTNHp4OWxxWGI2"
      "WGZ4Q01NaWJDQmdqQTZJMEg2bGNZWFdGU3VmUkVjVQo=",
      "passive",
  };
  return a;
}

}  // namespace korbel::front
