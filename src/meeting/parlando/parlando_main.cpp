// parlando_main.cpp - the meeting client program.
#include "meeting/parlando/parlando.h"

int main(int argc, char** argv) { return vtr::parlando::Parlando::main(argc, argv); }
