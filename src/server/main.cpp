/*
 * Hands the arguments to server_run, whose result becomes the exit code.
 */
#include "server/server_main.h"

int main(int argc, char** argv) { return server_run(argc, argv); }
