// Entry point of the desktop program.
#include <unistd.h>

#include <cstdio>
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
  // Arguments the program file on trial refuses were the previous one's to take: that start counts as failed. After
  // the trial they were typed wrong.
  if (!optionen) {
    korbel::aktualisierung::argumente_abgelehnt();
    std::cerr << optionen.error() << '\n';
    return 2;
  }
  korbel::start::Dienste dienste;
  const int status = korbel::start::run(*optionen, dienste);
  // Background work (synchronisation, watchers, tasks) lives until the process ends and may be inside a server call
  // right now. The libraries' exit handlers would pull the ground from under it (OpenSSL frees its locks while a
  // transfer still reads its error table, and the transfer crashes). What is kept is on disk by now;
  // the process ends without them.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}
