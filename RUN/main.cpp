// The process entry of the engine.
#include "RUN/RUN.h"

int main(int argc, char** argv) { run::engine_main(argc, argv); }
