#pragma once
// Hands work to the GTK main loop from any thread.
#include <functional>

namespace kavrel::shell {

// Remembers the calling thread as the main thread; called once at start.
void mark_main_thread();

// Runs `fn` on the main loop: at once when already there, else from an idle source of the default
// main context. Unlike a bare g_main_context_invoke it never runs `fn` on the calling thread when the
// loop is not running (at exit), so GTK and WebKit are only ever touched by the main thread.
void run_on_main(std::function<void()> fn);

}  // namespace kavrel::shell
