/*
 * Passes control straight to executable_main; command-line arguments are not taken here.
 */
#include "lib/run.h"

int main() { quorvane::lib::executable_main(); }
