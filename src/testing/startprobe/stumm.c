// Preloaded into the program (LD_PRELOAD), makes a release whose listeners serve nothing: every connection they
// accept is closed at once, and the listening loop is told to try again. (The socket header is left out: its
// declarations take the address as a transparent union, which these plain definitions replace.)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

struct sockaddr;
typedef int (*Annehmen)(int, struct sockaddr*, unsigned*, int);

int accept4(int fd, struct sockaddr* adresse, unsigned* laenge, int flags);
int accept(int fd, struct sockaddr* adresse, unsigned* laenge);

int accept4(int fd, struct sockaddr* adresse, unsigned* laenge, int flags) {
  static Annehmen echt;
  if (echt == NULL) *(void**)&echt = dlsym(RTLD_NEXT, "accept4");
  const int neu = echt(fd, adresse, laenge, flags);
  if (neu < 0) return neu;
  close(neu);
  errno = EAGAIN;
  return -1;
}

int accept(int fd, struct sockaddr* adresse, unsigned* laenge) { return accept4(fd, adresse, laenge, 0); }
