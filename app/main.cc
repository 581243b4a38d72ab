// The process entry point: the tool takes no command line.
#include "app/program_main.h"

int main() { return ProgramMain(); }
