#pragma once
// A hook for the desktop smoke test only: with KAVREL_SMOKE_TEST naming a script file, the shell adds
// that script to our own pages after the bridge, so the test can watch and drive the real front end.
// Nothing of it exists unless the variable is set.
#include <optional>
#include <string>

#include "lib/result.h"

namespace kavrel::shell {

// The script's text; nothing when the variable is unset or empty.
Result<std::optional<std::string>> smoke_test_script();

}  // namespace kavrel::shell
