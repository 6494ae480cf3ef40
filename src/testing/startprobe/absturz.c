// A program that crashes at start, before its main function, whatever handler a sanitizer set up.
#include <signal.h>

__attribute__((constructor)) static void abstuerzen(void) {
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
}

int main(void) { return 0; }
