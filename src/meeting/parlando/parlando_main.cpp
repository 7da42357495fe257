// parlando_main.cpp - the meeting client program.
#include "meeting/parlando/parlando.h"
#include "meeting/widgets/display_check.h"

int main(int argc, char** argv) {
  if (!vtr::mt_HaveDisplay("parlando")) return 1;
  return vtr::parlando::Parlando::main(argc, argv);
}
