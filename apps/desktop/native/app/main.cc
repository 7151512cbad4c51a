// The program entry: start-up, then the shell's event loop until the program is asked to exit.
#include "program/run.h"

int main() { return quillon::run_quillon(); }
