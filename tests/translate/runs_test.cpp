// Runs, glossary placeholders, split-back and learned names, through translate_runs with a
// scripted translator that records what it was sent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/text.h"
#include "translate/runs.h"

namespace kavrel::translate {
namespace {

using Texts = std::vector<std::string>;

// Drives translate_runs with a recorder in place of a translator, so a test sees both the texts
// that were sent and the texts that came back to the bubbles. Bubbles are joined into runs,
// glossary terms are swapped for placeholder names, and the answer is split back and restored;
// smaller tests then call the single steps directly. Learned names are kept outside the calls and
// outlast a test, so the name tests build on that shared state.
struct Recorder {
    std::vector<Texts> calls;
    // Answers per call; without one the translator echoes what it was sent.
    std::optional<Result<Texts>> answer;
    // The returned function holds a pointer to this recorder, which must therefore outlive it. A
    // call is recorded before the answer is chosen, so failed calls appear in the list too.
    Translator translator() {
        return [this](const Texts& sent) -> Result<Texts> {
            calls.push_back(sent);
            if (answer) return *answer;
            return sent;
        };
    }
};

struct RunCase {
    const char* name;
    Texts texts;
    std::string source;
    std::vector<GlossaryTerm> glossary;
    std::optional<Texts> answer;  // none: echo
    // One inner list per call, with one text per run, so a joined run appears as a single string.
    std::vector<Texts> sent;      // what the translator received (empty: not called)
    Texts out;
};

TEST(TranslateRuns, Table) {
    // Placeholders go to the longer term first: "Ann Lee" becomes Zorvek and "Ann" becomes Quelix,
    // so the short term cannot break the long one. A name already present in the text is skipped,
    // and a placeholder is found again in other letter case, as "ZORVEK corre" shows.
    const std::vector<RunCase> cases = {
        {"no letter stays", {"Hey!", "!!"}, "en", {}, {}, {{"Hey!"}}, {"Hey!", "!!"}},
        {"nothing to translate", {"!!", "123", ""}, "en", {}, {}, {}, {"!!", "123", ""}},
        {"EN forms no runs", {"We went to the", "store."}, "EN", {}, {}, {{"We went to the", "store."}},
         {"We went to the", "store."}},
        {"en-US forms no runs", {"We went to the", "store."}, "en-US", {}, {}, {{"We went to the", "store."}},
         {"We went to the", "store."}},
        {"ellipsis joins", {"I never said\u2026", "\u2026that you could leave."}, "en", {}, {},
         {{"I never said\u2026 that you could leave."}}, {"I never said\u2026", "that you could leave."}},
        {"dangling word joins", {"We went to the", "store."}, "en", {}, {}, {{"We went to the store."}},
         {"We went to the", "store."}},
        {"a bubble ending in ! is never continued", {"Stop!", "and go"}, "en", {}, {}, {{"Stop!", "and go"}},
         {"Stop!", "and go"}},
        {"a run skips a bubble", {"I told him", "Run!", "that you left."}, "en", {}, {},
         {{"I told him that you left.", "Run!"}}, {"I told him", "Run!", "that you left."}},
        {"six continuing bubbles give four and two", {"a,", "b,", "c,", "d,", "e,", "f"}, "en", {}, {},
         {{"a, b, c, d,", "e, f"}}, {"a,", "b,", "c,", "d,", "e,", "f"}},
        {"typographic apostrophe is no dangling word", {"I don\u2019t", "Know."}, "en", {}, {},
         {{"I don\u2019t", "Know."}}, {"I don\u2019t", "Know."}},
        {"ASCII apostrophe dangles", {"I don't", "Know."}, "en", {}, {}, {{"I don't Know."}}, {"I don't", "Know."}},
        {"longer term first, whole words only", {"Ann Lee met Ann and Anna."}, "fr",
         {{"Ann", "Anne"}, {"Ann Lee", "Anne Li"}}, {}, {{"Zorvek met Quelix and Anna."}},
         {"Anne Li met Anne and Anna."}},
        {"a name in the text is not used", {"zorvek saw Ann"}, "fr", {{"Ann", "Anne"}}, {}, {{"zorvek saw Quelix"}},
         {"zorvek saw Anne"}},
        {"empty to restores the trimmed from", {"Kaito runs"}, "ja", {{" Kaito ", " "}}, Texts{"ZORVEK corre"},
         {{"Zorvek runs"}}, {"Kaito corre"}},
        {"blank from is never protected", {"a b"}, "fr", {{"  ", "x"}}, {}, {{"a b"}}, {"a b"}},
        {"unmatched term keeps its name for the next", {"Lee and Bo"}, "fr", {{"Ann", "A"}, {"Bo", "B"}}, {},
         {{"Lee and Zorvek"}}, {"Lee and B"}},
        {"empty translation of three", {"one,", "two,", "three"}, "en", {}, Texts{""}, {{"one, two, three"}},
         {"", "", ""}},
        {"one word over four", {"one,", "two,", "three,", "four"}, "en", {}, Texts{"uno"},
         {{"one, two, three, four"}}, {"uno", "", "", ""}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case keeps the calls of earlier cases out of the comparison.
        Recorder r;
        if (c.answer) r.answer = Result<Texts>(*c.answer);
        auto out = translate_runs(c.texts, c.source, c.glossary, r.translator());
        ASSERT_TRUE(out) << c.name << ": " << out.error();
        EXPECT_EQ(*out, c.out) << c.name;
        EXPECT_EQ(r.calls, c.sent) << c.name;
    }
}

TEST(TranslateRuns, TranslatorFailuresAndCountMismatch) {
    Recorder r;
    r.answer = Result<Texts>(fail("offlineNotInstalled"));
    // The translator's own error comes through unchanged.
    EXPECT_EQ(translate_runs({"Hello"}, "fr", {}, r.translator()).error(), "offlineNotInstalled");
    // An empty list for two texts is refused, since the answers are matched to the runs by
    // position.
    r.answer = Result<Texts>(Texts{});
    EXPECT_EQ(translate_runs({"Hello", "World"}, "fr", {}, r.translator()).error(), "translation count mismatch");
}

TEST(TranslateRuns, ContinuesAndJoin) {
    struct C {
        const char* previous;
        const char* next;
        bool continues;
    };
    // The pairs show which side decides. A full stop ends the run even before a small letter,
    // while "It was" pulls in a capitalised "Big.". After an ellipsis "Who knew?" still continues
    // but "Go home." does not, and with an empty previous bubble the next one decides alone.
    for (const C& c : std::vector<C>{{"Wait...", "who knew?", true},
                                     {"Wait...", "Who knew?", true},
                                     {"Wait...", "Go home.", false},
                                     {"Well\u2026", "\u2026fine.", true},
                                     {"\"Yes,\"", "\u201cno\u201d", true},
                                     {"Fine.", "and then", false},
                                     {"It is big", "Now.", false},
                                     {"It was", "Big.", true},
                                     {"So", "Then we ran", true},
                                     {"", "and", true},
                                     {"", "Go", false},
                                     {"Hey \u2014", "You", true}})
        EXPECT_EQ(continues(c.previous, c.next), c.continues) << c.previous << " / " << c.next;
    // Looks at the next bubble alone. An opening bracket is passed over, and leading dots are
    // enough even before a capital.
    EXPECT_TRUE(plainly_continues("(who cares"));
    EXPECT_TRUE(plainly_continues("...Then"));
    EXPECT_FALSE(plainly_continues("Then"));
    // The ellipsis that opens the second piece is dropped and its capital lowered, as the run is
    // now one sentence.
    EXPECT_EQ(join_run({"I never said\u2026", "\u2026That you could leave."}), "I never said\u2026 that you could leave.");
    // Pieces are trimmed first. The second is nothing but dots and becomes empty, yet the joining
    // space stays at the end.
    EXPECT_EQ(join_run({" Wait... ", "..."}), "Wait... ");
    // Not every capital is lowered: "Because" is, while "Now" keeps its own.
    EXPECT_EQ(join_run({"Run", "Because", "Now"}), "Run because Now");
}

TEST(TranslateRuns, SplitBack) {
    // Cuts follow the source lengths. 10 against 30 letters is a share of 0.25, about 5.8 of the
    // 23 characters, so the nearest space is the one after the first word.
    const std::string ten(10, 'a'), thirty(30, 'b');
    struct C {
        std::string translation;
        Texts sources;
        Texts pieces;
    };
    // For a share of 0.33 the target is about 7.6: the space at 5 is nearer than the one at 11,
    // unless a comma stands before the latter. A single source gets the translation back
    // untouched, spaces included, and when the words run out the last pieces are empty.
    for (const C& c : std::vector<C>{
             {"wwwww xxxxx yyyyy zzzzz", {ten, thirty}, {"wwwww", "xxxxx yyyyy zzzzz"}},
             {"wwwww xxxx, yyyyy zzzzz", {ten, thirty}, {"wwwww", "xxxx, yyyyy zzzzz"}},
             {"wwww, xxxxx yyyyy zzzzz", {ten, thirty}, {"wwww,", "xxxxx yyyyy zzzzz"}},
             // Target share 0.33: the cut after punctuation wins only through its bonus.
             {"wwwww xxxx, yyyyy zzzzz", {std::string(33, 'a'), std::string(67, 'b')}, {"wwwww xxxx,", "yyyyy zzzzz"}},
             {"wwwww xxxxx yyyyy zzzzz", {std::string(33, 'a'), std::string(67, 'b')}, {"wwwww", "xxxxx yyyyy zzzzz"}},
             {"", {"a", "b", "c"}, {"", "", ""}},
             {"one", {"a", "b", "c", "d"}, {"one", "", "", ""}},
             {"  keep  as is ", {"x"}, {"  keep  as is "}},
             {"a b c", {"", ""}, {"a", "b c"}},
         })
        EXPECT_EQ(split_back(c.translation, c.sources), c.pieces) << c.translation;
}

// The result is the length of the match at the given position, or nothing. A letter or digit on
// either side rules it out, while a bracket does not.
TEST(TranslateRuns, WordMatchesAreWholeWords) {
    EXPECT_EQ(word_match_at("Ann went", "ann went", 0, "ann"), 3u);
    EXPECT_FALSE(word_match_at("Anna went", "anna went", 0, "ann"));
    EXPECT_FALSE(word_match_at("xAnn", "xann", 1, "ann"));
    EXPECT_FALSE(word_match_at("Ann2", "ann2", 0, "ann"));
    EXPECT_EQ(word_match_at("(Ann)", "(ann)", 1, "ann"), 3u);
    // Lower-casing that changes the byte length leaves the term unprotected.
    auto [text, restores] = protect("\u0130 Ann", {{"Ann", "Anne"}});
    // U+0130 changes its byte length in lower case, so positions in the lower-cased copy no longer
    // fit the original text.
    EXPECT_EQ(text, "\u0130 Ann");
    EXPECT_TRUE(restores.empty());
}

TEST(TranslateRuns, LearnsNamesFromEnglishSources) {
    Recorder r;
    // "Kaito" is capitalised in the middle of the translation and occurs in small letters in the
    // source, which is what makes it a name.
    r.answer = Result<Texts>(Texts{"Ayer vi a Kaito en casa"});
    ASSERT_TRUE(translate_runs({"yesterday I saw kaito at home"}, "en", {}, r.translator()));
    // Later English sources and translations carry the capital.
    r.answer.reset();
    auto out = translate_runs({"i met kaito"}, "en", {}, r.translator());
    ASSERT_TRUE(out);
    // With the answer cleared the recorder echoes, and the last call shows that the capital is put
    // in before the text is sent.
    EXPECT_EQ(r.calls.back(), Texts{"i met Kaito"});
    // Just the all-small form is changed; "KAITO" stays as it is, and a following 's does not hide
    // the name.
    EXPECT_EQ(capitalize_names("KAITO and Kaito and kaito's"), "KAITO and Kaito and Kaito's");
    // Not learned: at a sentence start, not in the source, too short, a placeholder name.
    learn_names({"zorvek ed moriko"}, {"Moriko is here. Ed saw Zorvek"});
    // "Moriko" and "Ed" each open a sentence, and "Zorvek" stands inside one but is a placeholder,
    // so all three stay small.
    EXPECT_EQ(capitalize_names("moriko ed zorvek"), "moriko ed zorvek");
    // The flag marks the start of a sentence. It reaches through the opening quote to "Yes", but
    // the closing quote does not start a new one for "Bob".
    EXPECT_EQ(words_with_starts("Hi. \"Yes\" Bob said\u201d then"),
              (std::vector<std::pair<std::string, bool>>{{"Hi", true}, {"Yes", true}, {"Bob", false},
                                                          {"said", false}, {"then", false}}));
}

TEST(TranslateRuns, NamesStopAtTheLimit) {
    // Writes i in base 26 with the lowest digit first, so 0 gives "Qzaaa" and 27 gives "Qzbba".
    // Three letters keep 17576 names apart.
    auto name = [](std::size_t i) {
        std::string s = "Qz";
        for (int k = 0; k < 3; ++k, i /= 26) s += char('a' + i % 26);
        return s;
    };
    // The leading "x" keeps the first name away from the sentence start, where it would not be
    // learned.
    std::string source, translation = "x";
    for (std::size_t i = 0; i < NAMES_LIMIT + 100; ++i) {
        source += " " + ascii_lower(name(i));
        translation += " " + name(i);
    }
    learn_names({source}, {translation});
    EXPECT_EQ(capitalize_names(ascii_lower(name(0))), name(0));
    // Names are taken in order until the limit, so the first is known and the last is not. The
    // store stays full afterwards, so a test that has to learn names must run before this one.
    EXPECT_EQ(capitalize_names(ascii_lower(name(NAMES_LIMIT + 99))), ascii_lower(name(NAMES_LIMIT + 99)));
}

}  // namespace
}  // namespace kavrel::translate
