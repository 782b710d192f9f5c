#pragma once
// The display text of a failed file operation, used as the message of many commands.
#include <filesystem>
#include <string>
#include <system_error>

namespace kavrel::library {

// An error the operating system reported: its description, then " (os error N)".
std::string io_error_text(int os_errno);
// A system error code gives the text above; any other error code gives its own message.
std::string io_error_text(const std::error_code& ec);
std::string io_error_text(const std::filesystem::filesystem_error& e);

}  // namespace kavrel::library
