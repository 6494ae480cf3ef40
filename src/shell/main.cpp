// Entry point of the desktop program.
#include <unistd.h>

#include <iostream>

#include "shell/dienste/erprobung.hpp"
#include "shell/front/start.hpp"
#include "shell/start.hpp"
#include "shell/startmessung.hpp"
#include "shell/zuteilung.hpp"

int main(int argc, char** argv) {
  // A trial start, the hand-over after an update, and a start of a new program file on trial, before anything else.
  if (auto ende = korbel::aktualisierung::programmeintritt(argc, argv)) return *ende;
  korbel::startmessung::markieren("main");
  korbel::zuteilung_einstellen();
  korbel::desktop_umgebung_einstellen();
  auto optionen = korbel::start::argumente_lesen(argc, argv);
  if (!optionen) {
    std::cerr << optionen.error() << '\n';
    korbel::aktualisierung::start_zurueckgeben();
    return 2;
  }
  korbel::start::Dienste dienste;
  return korbel::start::run(*optionen, dienste);
}
