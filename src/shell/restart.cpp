#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavrel::shell {

void exec_self(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "kavrel: cannot restart: %s\n", std::strerror(errno));
}

}  // namespace kavrel::shell
