/*
 * Supplies the shell's fixed configuration and a way to build it on a thread with a stack of known
 * size. The caller's function, the result and any failure pass through a Job on the waiting
 * caller's stack. Either a finished configuration comes back or the process ends with status 101.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/app_dirs.h"

namespace kavrel::shell {

AppContext application_context() {
    AppContext ctx;
    ctx.product_name = "Kavrel";
    ctx.version = KAVREL_VERSION;
    ctx.identifier = APP_IDENTIFIER;
    ctx.window.label = "main";
    ctx.window.url = "index.html";
    ctx.window.title = "kavrel desktop (beta)";
    ctx.window.width = 1340;
    ctx.window.height = 880;
    ctx.window.min_width = 900;
    ctx.window.min_height = 600;
    ctx.window.centered = true;
    ctx.window.decorations = false;
    ctx.window.resizable = true;
    ctx.deep_link_schemes = {"kavrel"};
    return ctx;
}

namespace {
constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

struct Job {
    const std::function<AppContext()>* build;
    std::optional<AppContext> result;
};

void* run_job(void* raw) {
    auto* job = static_cast<Job*>(raw);
    try {
        job->result = (*job->build)();
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}
}  // namespace

AppContext build_on_configuration_thread(const std::function<AppContext()>& build) {
    Job job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    bool created = false;
    if (pthread_attr_init(&attr) == 0) {
        created = pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) == 0 &&
                  pthread_create(&thread, &attr, run_job, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!created) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    // The join must come before `job` is read or goes out of scope, because the thread writes into
    // it.
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fputs("the generated configuration failed during creation\n", stderr);
        std::exit(101);
    }
    return std::move(*job.result);
}

}  // namespace kavrel::shell
