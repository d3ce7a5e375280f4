#include "program/program_entry.h"

int main(int argc, char** argv) { return velm::program::program_main(argc, argv, {}); }
