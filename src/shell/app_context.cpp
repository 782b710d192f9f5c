#include "shell/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kavrel::shell {

namespace {
constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

struct Job {
    const std::function<const ApplicationContext&()>* build;
    const ApplicationContext* result = nullptr;
};

void* run_job(void* raw) {
    auto* job = static_cast<Job*>(raw);
    try {
        job->result = &(*job->build)();
    } catch (...) {
        job->result = nullptr;
    }
    return nullptr;
}
}  // namespace

const ApplicationContext& build_on_configuration_thread(const std::function<const ApplicationContext&()>& build) {
    Job job{&build};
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
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fputs("the generated configuration failed during creation\n", stderr);
        std::exit(101);
    }
    return *job.result;
}

std::vector<std::string> deep_link_schemes(const AppConfig& config) {
    std::vector<std::string> schemes;
    auto it = config.plugins.find("deep-link");
    if (it == config.plugins.end()) return schemes;
    const Json* list = &it->second;
    for (const char* key : {"desktop", "schemes"}) {
        if (!list->is_object() || !list->contains(key)) return schemes;
        list = &(*list)[key];
    }
    if (!list->is_array()) return schemes;
    for (const auto& s : *list)
        if (s.is_string()) schemes.push_back(s.get<std::string>());
    return schemes;
}

}  // namespace kavrel::shell
