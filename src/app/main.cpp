// Process entry. The desktop shell arrives later; for now the program
// starts, reports its version and exits.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::puts("brindlex 0.1.0");
      return 0;
    }
  }
  std::puts("Brindlex 0.1.0: the desktop shell is not built yet; nothing to start.");
  return 0;
}
