// Wiring only: arguments, the terminal, the editor, and the outcome as output and status.
#include <cstdio>

int main() {
  std::fputs("quintavo: the editor is not built yet\n", stderr);
  return 1;
}
