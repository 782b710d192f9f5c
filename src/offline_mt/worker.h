#pragma once
// The worker thread "offline-mt": it alone holds the loaded engines (at most four, least
// recently used first) and serves one job at a time in arrival order.
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "offline_mt/offline_mt.h"

namespace kavrel::offline_mt {

struct TranslationJob {
    std::vector<Leg> legs;
    std::vector<std::string> texts;
    std::promise<Result<std::vector<std::string>>> reply;
};

struct ForgetJob {
    std::optional<Leg> leg;  // none: every leg
    std::promise<void> reply;
};

using Job = std::variant<TranslationJob, ForgetJob>;

// Hands the job to the worker, starting it on first use.
Result<void> send(Job job);

// The job's legs as the log writes them: [("ja", "en"), ("en", "fr")].
std::string legs_text(const std::vector<Leg>& legs);

inline constexpr std::size_t ENGINE_CACHE_SIZE = 4;

}  // namespace kavrel::offline_mt
