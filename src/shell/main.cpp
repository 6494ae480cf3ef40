// Entry point of the desktop program. The shell itself comes later; until then the
// program says so and ends without error.
#include <cstdio>

int main() {
  std::puts("KORBEL: Die Desktop-Oberfläche ist noch nicht gebaut.");
  return 0;
}
