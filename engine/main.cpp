// The process entry of the engine.
#include "engine/engine.h"

int main(int argc, char** argv) { run::engine_main(argc, argv); }
