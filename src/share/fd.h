#pragma once
#include "lib/fd.h"

namespace kavrel::share {

using kavrel::Fd;

}  // namespace kavrel::share
