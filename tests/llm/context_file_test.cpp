// The series notes file in process: its name, the strict reading, the written form, the
// operations that change it, the series block of the prompts, and the glossary argument.
#include <gtest/gtest.h>

#include "lib/fnv1a64.h"
#include "context_fixture.h"
#include "llm/context.h"
#include "support/temp_dir.h"
#include "translate/glossary_arg.h"

namespace kavrel::llm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using test_support::data_dir;
using test_support::file_of;

// The name is sixteen hex digits and ".json". With or without a trailing slash, a folder gets a
// different file, so callers must spell a series path the same way each time.
TEST(ContextFile, NameAndFolder) {
    EXPECT_EQ(file_of(""), data_dir() / "translate-context" / "cbf29ce484222325.json");
    EXPECT_TRUE(fs::is_directory(data_dir() / "translate-context"));
    EXPECT_NE(file_of("/a/b"), file_of("/a/b/")) << "paths are hashed as given";
}

TEST(ContextFile, StrictReading) {
    const std::string series = "/lib/Strict";
    struct Case {
        const char* text;
        bool readable;
    };
    // Reading is strict about known fields: a repeated key, a null, a line of three texts, a
    // negative or fractional number, text after the end and a file cut short are refused. Unknown
    // keys and closing white space are accepted.
    const Case cases[] = {
        {R"({"summary":"s","summary":"t"})", false},
        {R"({"summary":null})", false},
        {R"({"memory":[{"chapter":1,"page":2,"lines":[["a","b","c"]]}]})", false},
        {R"({"memory":[{"lines":[["a",1]]}]})", false},
        {R"({"learned":[-1]})", false},
        {R"({"learned":[1.5]})", false},
        {R"({"summary":"s"} x)", false},
        {R"({"summary":"s")", false},
        {R"(["s"])", false},
        {R"({"summary":"s","extra":{"deep":[1]}})", true},
        {"{\"summary\":\"s\"}\n \t", true},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file, so nothing of the case before it can show through.
        write_file(file_of(series), c.text);
        SeriesContext got = read(series);
        // An unreadable file gives an empty context and no error.
        EXPECT_EQ(got.summary, c.readable ? "s" : "") << c.text;
    }
    // Fields that are left out take their defaults: the missing chapter becomes 0, and the
    // character's gender and notes become empty texts.
    write_file(file_of(series),
               R"({"memory":[{"page":3,"lines":[["a","b"]]}],"learned":[0,7],"characters":[{"name":"N"}]})");
    SeriesContext got = load(series);
    ASSERT_EQ(got.memory.size(), 1u);
    EXPECT_EQ(got.memory[0], (PageMemory{0, 3, {{"a", "b"}}}));
    EXPECT_EQ(got.learned, (std::vector<std::uint64_t>{0, 7}));
    EXPECT_EQ(got.characters, (std::vector<Character>{{"N", "", ""}}));
}

TEST(ContextFile, WrittenForm) {
    const std::string series = "/lib/Written";
    SeriesContext c;
    c.summary = "Grüße \"日本\"";
    c.characters = {{"Aki", "female", "calm"}};
    c.memory = {{1, 2, {{"こんにちは", "hello"}}}};
    c.learned = {1};
    {
        // The lock is held around the direct call to write and released at the end of the block,
        // before the file is read again.
        std::lock_guard lock(FILES());
        ASSERT_TRUE(write(series, c));
    }
    // The form is fixed to the byte: two spaces per level, keys in this order, non-ASCII text left
    // as it is, empty lists as "[]" on one line, and no line break at the end.
    const std::string expected = "{\n"
                                 "  \"summary\": \"Grüße \\\"日本\\\"\",\n"
                                 "  \"characters\": [\n"
                                 "    {\n"
                                 "      \"name\": \"Aki\",\n"
                                 "      \"gender\": \"female\",\n"
                                 "      \"notes\": \"calm\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"notes\": \"\",\n"
                                 "  \"memory\": [\n"
                                 "    {\n"
                                 "      \"chapter\": 1,\n"
                                 "      \"page\": 2,\n"
                                 "      \"lines\": [\n"
                                 "        [\n"
                                 "          \"こんにちは\",\n"
                                 "          \"hello\"\n"
                                 "        ]\n"
                                 "      ]\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"learned\": [\n"
                                 "    1\n"
                                 "  ],\n"
                                 "  \"suggestions\": [],\n"
                                 "  \"resolved\": []\n"
                                 "}";
    EXPECT_EQ(read_file(file_of(series)), expected);
    // A second, independent parser has to accept the file. This needs python3 on the machine.
    EXPECT_EQ(test::run("python3 -m json.tool '" + file_of(series).string() + "' >/dev/null"), 0);
    // Reading the file back must give an equal value, so nothing is lost or altered on the way.
    EXPECT_EQ(read(series), c);
    // The text goes through a temporary file next to the real one. None may be left after a
    // successful write.
    EXPECT_FALSE(fs::exists(fs::path(file_of(series)).replace_extension(".json.tmp")));
}

TEST(ContextFile, FailedWriteKeepsTheOldFile) {
    // Root writes into read-only folders, so a folder in the temporary file's place makes the write fail.
    const std::string series = "/lib/Failing";
    ASSERT_TRUE(save_notes(series, "old", {}, ""));
    // The content before the failure is kept, so the check below can show that not a byte of it
    // changed.
    const std::string before = read_file(file_of(series));
    fs::path temp = file_of(series);
    temp.replace_extension(".json.tmp");
    // Creating "x" as well makes this a folder that isn't empty, so it can't be opened as a file
    // or simply replaced by one.
    fs::create_directories(temp / "x");
    auto r = save_notes(series, "new", {}, "");
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(file_of(series)), before);
    // With the obstacle gone the next save must succeed, which shows that the failure left nothing
    // behind that blocks later writes.
    fs::remove_all(temp);
    EXPECT_TRUE(save_notes(series, "new", {}, "")) << "a later write goes through";
    EXPECT_EQ(load(series).summary, "new");
}

TEST(ContextFile, Operations) {
    const std::string series = "/lib/Ops";
    SeriesContext c;
    c.memory = {{0, 0, {{"a", "b"}}}};
    // Two of the three entries differ only in case and surround an unrelated one, so a removal
    // that stops at the first match would show.
    c.suggestions = {{"Onee", "sis", "n"}, {"x", "y", "z"}, {"ONEE", "big sis", ""}};
    {
        std::lock_guard lock(FILES());
        ASSERT_TRUE(write(series, c));
    }
    // Names made of blanks are dropped, the wide space U+3000 included. The texts that remain are
    // stored untrimmed: "  sum " keeps its spaces.
    ASSERT_TRUE(save_notes(series, "  sum ", {{" ", "male", "gone"}, {" Aki ", "", "n"}, {"\u3000", "", ""}}, " n "));
    SeriesContext got = load(series);
    EXPECT_EQ(got.summary, "  sum ");
    EXPECT_EQ(got.notes, " n ");
    EXPECT_EQ(got.characters, (std::vector<Character>{{" Aki ", "", "n"}}));
    EXPECT_EQ(got.memory, c.memory) << "memory stays as read";

    // Both spellings of the suggestion disappear with one call and "x" stays. The word is recorded
    // in lower case, whatever spelling was passed.
    ASSERT_TRUE(resolve_suggestion(series, "OnEe"));
    got = load(series);
    EXPECT_EQ(got.suggestions, (std::vector<Suggestion>{{"x", "y", "z"}}));
    EXPECT_EQ(got.resolved, (std::vector<std::string>{"onee"}));
    // With the file deleted, the load below can find the word only if the next call writes the
    // file again.
    fs::remove(file_of(series));
    // A repeat changes nothing but still writes the file.
    ASSERT_TRUE(resolve_suggestion(series, "onee"));
    EXPECT_EQ(load(series).resolved, (std::vector<std::string>{"onee"}));

    // The first call removes the file and the second finds none, so clearing may be repeated
    // freely.
    ASSERT_TRUE(clear(series));
    EXPECT_FALSE(fs::exists(file_of(series)));
    EXPECT_TRUE(clear(series)) << "no file is fine";
}

TEST(ContextBlock, Blocks) {
    SeriesContext c;
    // Sections without content are left out together with their headings, which leaves the series
    // line alone.
    EXPECT_EQ(context_block(c, "S", {}, {}), "Series: S\n");
    c.summary = "  The story. \n";
    // The gender is used as given: two blanks are not empty and appear as "(  )", while an empty
    // one drops the brackets. Notes are trimmed first, so the single blank for Ben adds no colon.
    c.characters = {{" Aki ", "  ", "  talks fast "}, {"Ben", "male", " "}, {"Cy", "", ""}};
    c.notes = "\n keep honorifics \n";
    // A term is listed only if it occurs in the page's lines, without regard to case, so "ÉCOLE"
    // is found in "l'école" and "absent" is left out. An empty translation repeats the term, as
    // with "Dojo", and a blank term is skipped.
    std::vector<GlossaryTerm> glossary = {{" Senpai ", " senior "}, {"Dojo", ""}, {"  ", "x"}, {"absent", "y"},
                                          {"ÉCOLE", "school"}};
    // Terms keep the order of the glossary and not that of the lines. Story, notes and terms are
    // trimmed on the way in, so stray line breaks can't disturb the layout.
    EXPECT_EQ(context_block(c, "Name", {"Hi senpai!", "the dojo", "l'école"}, glossary),
              "Series: Name\n"
              "\nStory so far:\nThe story.\n"
              "\nCharacters:\n- Aki (  ): talks fast\n- Ben (male)\n- Cy\n"
              "\nGlossary (always translate these exactly like this):\n"
              "- Senpai \u2192 senior\n- Dojo \u2192 Dojo\n- ÉCOLE \u2192 school\n"
              "\nThe reader's instructions for this series:\nkeep honorifics\n");
    EXPECT_EQ(context_block(c, "Name", {"xsenpaix"}, {{"senpai", "s"}}).find("- senpai \u2192 s\n") != std::string::npos,
              true)
        << "terms match as substrings";
}

TEST(ContextBlock, OneLine) {
    // A run of white space becomes one ordinary space, whether it holds line breaks, tabs or the
    // wide space, and the ends are trimmed, the no-break space included.
    EXPECT_EQ(one_line("  a \n\t b\u3000c\u00a0 "), "a b c");
    EXPECT_EQ(one_line(" \n "), "");
    EXPECT_EQ(one_line("日本 語"), "日本 語");
}

TEST(GlossaryArg, Reading) {
    // Takes a whole call body, which must be valid JSON, because the payload is used even after a
    // failed EXPECT.
    auto read_call = [](const std::string& body) {
        auto payload = parse_call_body(body);
        EXPECT_TRUE(payload) << body;
        Args args("learn_translation_context", *payload);
        return translate::read_glossary(args);
    };
    struct Case {
        const char* body;
        std::vector<GlossaryTerm> want;  // ignored when `fails`
        bool fails;
    };
    // A missing or null glossary is an empty list. A term may be an object or a list of one or two
    // texts, and its translation may be left out but not be null. One bad term fails the whole
    // argument.
    const Case cases[] = {
        {R"({})", {}, false},
        {R"({"glossary":null})", {}, false},
        {R"({"glossary":[{"from":"a"}]})", {{"a", ""}}, false},
        {R"({"glossary":[{"from":"a","to":"b","x":1}]})", {{"a", "b"}}, false},
        {R"({"glossary":[["a"],["c","d"]]})", {{"a", ""}, {"c", "d"}}, false},
        {R"({"glossary":[{"to":"b"}]})", {}, true},
        {R"({"glossary":[{"from":"a","from":"b"}]})", {}, true},
        {R"({"glossary":[{"from":1}]})", {}, true},
        {R"({"glossary":[{"from":"a","to":null}]})", {}, true},
        {R"({"glossary":[["a","b","c"]]})", {}, true},
        {R"({"glossary":{"from":"a"}})", {}, true},
    };
    for (const auto& c : cases) {
        auto got = read_call(c.body);
        if (c.fails) {
            ASSERT_FALSE(got) << c.body;
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(got.error().rfind("invalid args `glossary` for command `learn_translation_context`: ", 0), 0u)
                << got.error();
            continue;
        }
        ASSERT_TRUE(got) << c.body << ": " << got.error();
        // The sizes must agree before the loop, which indexes both lists with the same counter.
        ASSERT_EQ(got->size(), c.want.size()) << c.body;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ((*got)[i].from, c.want[i].from) << c.body;
            EXPECT_EQ((*got)[i].to, c.want[i].to) << c.body;
        }
    }
}

}  // namespace
}  // namespace kavrel::llm
