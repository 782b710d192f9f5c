/*
 * Turns failures into display text: the exception form passes its code on, and system and generic
 * codes, which both hold errno values here, end in the numbered form.
 */
#include "library/io_error.h"

#include <fmt/format.h>

namespace kavrel::library {

std::string io_error_text(int os_errno) {
    return fmt::format("{} (os error {})", std::system_category().message(os_errno), os_errno);
}

std::string io_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return io_error_text(ec.value());
    return ec.message();
}

std::string io_error_text(const std::filesystem::filesystem_error& e) { return io_error_text(e.code()); }

}  // namespace kavrel::library
