// Entry point of the Tovanta executable: the process mode that the command line chooses.

#include "app/startup.h"

int main(int argc, char** argv) { return tovanta::app::run_process(argc, argv, {}); }
