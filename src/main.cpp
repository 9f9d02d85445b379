// Entry point of the Tovanta executable.

#include <cstdio>

int main() {
  std::puts("Tovanta 0.7.0");
  return 0;
}
