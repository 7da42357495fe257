// convocat_main.cpp - the meeting server program.
#include "meeting/convocat/convomain.h"

int main(int argc, char** argv) { return vtr::Convomain::main(argc, argv); }
