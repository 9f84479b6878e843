/* A small dynamically linked program; the tests build it as a 32-bit and a
   64-bit ELF file to stand for engines, modules and libraries. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
