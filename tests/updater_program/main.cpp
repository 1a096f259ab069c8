// A stand-in for a newer program in the updater's tests: it writes its process
// id and its arguments, one a line, to the file named by
// $BRINDLEX_UPDATE_PROGRAM_OUT, and ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("BRINDLEX_UPDATE_PROGRAM_OUT");
  if (!out) return 2;
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 3;
  std::fprintf(f, "pid %ld\n", static_cast<long>(::getpid()));
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
