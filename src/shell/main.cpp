// kavrel: the desktop program.
#include <cstdlib>

#include "shell/desktop_app.h"
#include "shell/drawing.h"

int main(int argc, char** argv) {
    // With TZ unset, every local-time conversion (libzip converts each entry's DOS time) re-reads
    // /etc/localtime; pin it once before any thread starts.
    setenv("TZ", ":/etc/localtime", 0);
    kavrel::shell::choose_drawing();
    return kavrel::shell::run_desktop(argc, argv);
}
