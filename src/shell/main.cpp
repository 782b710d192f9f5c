// kavrel: the desktop program.
#include "shell/desktop_app.h"

int main(int argc, char** argv) { return kavrel::shell::run_desktop(argc, argv); }
