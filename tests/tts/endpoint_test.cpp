/*
 * Pins how endpoint() joins a typed server address to an API path: outer blanks, trailing slashes
 * and one trailing "/v1" go, then "/v1/" and the path are added.
 */
#include <gtest/gtest.h>

#include "tts/endpoint.h"

namespace kavrel::tts {
namespace {

TEST(Endpoint, AddressForms) {
    const std::string B = "http://127.0.0.1:8880";
    const std::string want = B + "/v1/chat/completions";
    for (const char* tail : {"", "/", "/v1", "/v1/", "/v1//", "///"}) {
        EXPECT_EQ(endpoint(B + tail, "chat/completions"), want) << tail;
        // The padding mixes ASCII blanks with U+00A0, which takes two bytes in UTF-8, so trimming
        // single-byte blanks alone would fail here.
        EXPECT_EQ(endpoint(" \t" + B + tail + "\n\u00a0 ", "chat/completions"), want) << "padded " << tail;
    }
    struct Case {
        std::string address, want;
    };
    const Case cases[] = {
        {B + "/v1/v1", B + "/v1/v1/audio/voices"},  // one "/v1" removed only
        {B + "/v1/v1/", B + "/v1/v1/audio/voices"},
        {B + "//v1", B + "//v1/audio/voices"},  // the slash it uncovers stays
        {B + "/V1", B + "/V1/v1/audio/voices"},
        {B + "/api", B + "/api/v1/audio/voices"},
        {"", "/v1/audio/voices"},
        {"  ", "/v1/audio/voices"},
        {"/v1", "/v1/audio/voices"},
    };
    for (const Case& c : cases) EXPECT_EQ(endpoint(c.address, "audio/voices"), c.want) << c.address;
}

}  // namespace
}  // namespace kavrel::tts
