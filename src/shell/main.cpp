// Entry point of the desktop program.
#include <unistd.h>

#include <iostream>

#include "shell/dienste/aktualisierung.hpp"
#include "shell/front/start.hpp"
#include "shell/start.hpp"
#include "shell/startmessung.hpp"
#include "shell/zuteilung.hpp"

int main(int argc, char** argv) {
  // A trial start (an update tries a new program file so): its libraries are loaded and its static set-up has run.
  // Nothing else happens, not even what runs at exit.
  if (argc == 2 && argv[1] == korbel::aktualisierung::kStartpruefung) ::_exit(0);
  // Started anew by an update: hand over to the new program file with nothing open but the standard descriptors.
  if (argc >= 3 && argv[1] == korbel::aktualisierung::kUebergabe) return korbel::aktualisierung::uebergeben(argc, argv);
  korbel::aktualisierung::fehlschlag_merken();
  korbel::startmessung::markieren("main");
  korbel::zuteilung_einstellen();
  korbel::desktop_umgebung_einstellen();
  auto optionen = korbel::start::argumente_lesen(argc, argv);
  if (!optionen) {
    std::cerr << optionen.error() << '\n';
    return 2;
  }
  korbel::start::Dienste dienste;
  return korbel::start::run(*optionen, dienste);
}
