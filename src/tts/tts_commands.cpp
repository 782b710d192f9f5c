/*
 * Registers the speech commands by name in a command table. The two server commands read their
 * arguments first and return the request as a closure, wrapped by on_blocking_pool, while the
 * local-voice commands give a fixed status or a fixed error without contacting a server.
 */
#include "lib/deferred.h"
#include "tts/tts.h"

namespace kavrel::tts {

namespace {

Json kokoro_status() {
    // Keys in byte order of their names.
    return Json{{"bytes", 0}, {"installed", false}, {"supported", false}, {"voices", Json::array()}};
}

}  // namespace

void register_tts_commands(CommandTable& table) {
    table.add_deferred("tts_voices", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto url = TRY(a.get<std::string>("url"));
                           // Captured by value: the work runs after this lambda has returned and
                           // its locals are gone.
                           return Work([url] { return answer(voices(url)); });
                       }));
    table.add_deferred("tts_speak", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto url = TRY(a.get<std::string>("url"));
                           auto model = TRY(a.get<std::string>("model"));
                           auto voice = TRY(a.get<std::string>("voice"));
                           auto text = TRY(a.get<std::string>("text"));
                           auto speed = TRY(a.get<double>("speed"));
                           return Work([=]() -> Outcome {
                               auto audio = speak(url, model, voice, text, speed);
                               if (!audio) return fail(std::move(audio).error());
                               // Copied by iterator range, so zero bytes inside the audio survive.
                               return Answer(Bytes{std::vector<std::uint8_t>(audio->begin(), audio->end())});
                           });
                       }));

    // No local voices on this platform.
    table.add("kokoro_status", RunMode::AtOnce, [](const Args&) -> Outcome { return Answer(kokoro_status()); });
    table.add("kokoro_remove", RunMode::AtOnce, [](const Args&) -> Outcome { return fail(KOKORO_UNAVAILABLE); });
    table.add("kokoro_install", RunMode::Async, [](const Args&) -> Outcome { return fail(KOKORO_UNAVAILABLE); });
    table.add("kokoro_speak", RunMode::Async, [](const Args& a) -> Outcome {
        // The values are dropped; reading them lets a failing argument be reported ahead of the
        // unavailable message. Speed is read as float here but as double in tts_speak.
        TRY(a.get<std::string>("text"));
        TRY(a.get<std::string>("voice"));
        TRY(a.get<float>("speed"));
        return fail(KOKORO_UNAVAILABLE);
    });
}

}  // namespace kavrel::tts
