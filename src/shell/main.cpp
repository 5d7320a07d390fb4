// dunmarrow: the desktop program. It reads no arguments and no environment variables of its own.
#include "shell/app.hpp"

int main() { return shell::run({}); }
