#pragma once
// The addresses of the outside services the program talks to, in one place: the real hosts by
// default, and the test host points them at local fakes ("--service NAME=URL").
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel::http {

inline constexpr std::string_view MANGADEX_API = "mangadex-api";        // API host, no path
inline constexpr std::string_view MANGADEX_COVERS = "mangadex-covers";  // cover host with its "/covers" path
inline constexpr std::string_view MANGADEX_UPLOADS = "mangadex-uploads";  // the only prefix covers are fetched under
inline constexpr std::string_view GITHUB_API = "github-api";            // REST API host, no path
inline constexpr std::string_view OFFLINE_MT_CATALOGUE = "offline-mt-catalogue";      // model list host, no path
inline constexpr std::string_view OFFLINE_MT_ATTACHMENTS = "offline-mt-attachments";  // model files host, no path
inline constexpr std::string_view YOUTUBE_WEB = "youtube-web";  // web host: search, oEmbed, player API

// The base address of a service; aborts for a name that is not in the table (a programming error).
std::string service_address(std::string_view name);

// Replaces one address; fails for a name that is not in the table.
Status set_service_address(std::string_view name, std::string address);

// "NAME=URL" as the test host's command line gives it.
Status set_service_address_from_flag(std::string_view flag);

std::vector<std::string> service_names();

}  // namespace kavrel::http
