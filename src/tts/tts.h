#pragma once
// The speech server (OpenAI-compatible speech interface): its voice list and speech, plus the
// local-voice commands, which on this platform only say that there are none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "tts/client.h"
#include "tts/endpoint.h"

namespace kavrel::tts {

inline constexpr const char* KOKORO_UNAVAILABLE = "Kokoro voices are not available on this system.";

// The "voices" array of a voice-list reply; fails when the body is not an object holding one.
Result<std::vector<Json>> read_voice_list(std::string_view body);

// A string element as it is; an object's "id", or its "name" when it has no "id", when that is a
// string; nothing for anything else.
std::optional<std::string> voice_name(const Json& element);

// The names the server offers, sorted by bytes, without repeats.
Result<std::vector<std::string>> voices(std::string_view url, Timeouts t = VOICES_TIMEOUTS);

// The audio bytes (mp3, not checked) for `text`.
Result<std::string> speak(std::string_view url, std::string_view model, const std::string& voice,
                          const std::string& text, double speed, Timeouts t = SPEECH_TIMEOUTS);

void register_tts_commands(CommandTable& table);

}  // namespace kavrel::tts
