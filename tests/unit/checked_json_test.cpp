#include "json/checked_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "json_test_helpers.hpp"

namespace tolvex {
namespace {

// The printer finds the long containers only in the order they open; one it cannot
// find is stepped over byte by byte, which prints the same, only slower.
void expect_spans_in_order(const CheckedJson& checked, const std::string& text) {
    std::uint32_t last_open = 0;
    for (std::size_t i = 0; i < checked.long_spans().size(); ++i) {
        const CheckedJson::Span span = checked.long_spans()[i];
        ASSERT_TRUE(i == 0 || span.open > last_open) << "span " << i << " of " << testing::PrintToString(text);
        ASSERT_LT(span.close, text.size());
        ASSERT_TRUE((text[span.open] == '[' && text[span.close] == ']') ||
                    (text[span.open] == '{' && text[span.close] == '}'))
            << "span " << i;
        last_open = span.open;
    }
}

// A checked text must accept exactly what the value reader accepts and print exactly
// what the value writer prints, since answers are printed through it.
void expect_same_as_value_reader(const std::string& text) {
    const auto value = parse_json(text);
    const auto checked = CheckedJson::parse(text);
    ASSERT_EQ(checked.has_value(), value.has_value())
        << testing::PrintToString(text) << (value ? "" : " " + value.error().message());
    if (value) {
        expect_spans_in_order(*checked, text);
        EXPECT_EQ(to_pretty(*checked), to_pretty_json(*value)) << testing::PrintToString(text);
    }
}

// A long text is checked by two threads, the second from a comma near the middle. Here the
// second thread begins after each comma of `text` in turn (some inside strings, where the
// first thread must read on alone), however short the text; the verdict, the long spans
// and the print must not change. At most `most` commas are tried, spread over the text.
void expect_same_wherever_split(const std::string& text, std::size_t most = SIZE_MAX) {
    const auto whole = CheckedJson::parse(text);
    if (whole) {
        expect_spans_in_order(*whole, text);
    }
    std::vector<std::size_t> commas;
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', comma + 1)) {
        commas.push_back(comma);
    }
    for (std::size_t i = 0; i < commas.size() && i < most; ++i) {
        const std::size_t comma = commas[commas.size() <= most ? i : i * commas.size() / most];
        const auto split = CheckedJson::parse(text, {.min_text = 0, .comma_from = comma});
        ASSERT_EQ(split.has_value(), whole.has_value()) << testing::PrintToString(text) << " split at " << comma;
        if (whole) {
            const auto& spans = split->long_spans();
            ASSERT_EQ(spans.size(), whole->long_spans().size())
                << testing::PrintToString(text) << " split at " << comma;
            for (std::size_t s = 0; s < spans.size(); ++s) {
                EXPECT_EQ(spans[s].open, whole->long_spans()[s].open) << "span " << s;
                EXPECT_EQ(spans[s].close, whole->long_spans()[s].close) << "span " << s;
            }
            EXPECT_EQ(to_pretty(*split), to_pretty(*whole)) << testing::PrintToString(text) << " split at " << comma;
        }
    }
}

TEST(CheckedJson, ReadsAndPrintsAsTheValueReaderAndWriterDo) {
    const std::vector<std::string> texts = {
        // scalars and blanks
        "null",
        "true",
        "false",
        " \t\r\n1 \n",
        "\"\"",
        "0",
        "-0",
        "-8",
        "-10",
        "-0.0",
        "0.0",
        "1E2",
        "1e+2",
        "-1.5e-3",
        "12345678901234567890",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "-1e400",
        "1e-400",
        "-1e-400",
        "2e-324",
        "5e-324",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "123456789012345678901234567890",
        "0.1",
        "100.0",
        "1e16",
        "1e-7",
        "1.23456789012345e-315",
        "9.87654321e-320",
        "1.5e-310",
        "2.2250738585072014e-308",
        "123456789012345e290",
        "0.000000000000000000000000000012345",
        "1234567890123456.7",
        // floats that print as they stand, and their nearest neighbours that do not
        "-0.5",
        "10.05",
        "0.00001",
        "0.000001",
        "0.0000123456789012345",
        "0.00001234567890123456",
        "12345678901234.5",
        "123456789012345.6",
        "84255814309767.29",
        "1.10",
        "-0.00",
        "0.10000000000000001",
        "9007199254740993.0",
        "-99999999999999999999",
        "100000000000000000000000",
        // numbers that are not JSON
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "0x1",
        "NaN",
        "-Infinity",
        "1 2",
        // literals
        "nul",
        "truex",
        "True",
        "null null",
        // strings: escapes, surrogates, UTF-8
        R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u0000\u001f\u007f\u00e9\u20ac")",
        R"("\ud83d\ude00")",
        R"("\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff")",
        R"("\uD83D\uDE00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        R"("\ud83dx")",
        R"("\u12")",
        R"("\u12g4")",
        R"("\x")",
        "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\"",
        "\"\xc0\x80\"",
        "\"\xc2\"",
        "\"\xe0\x80\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf8\x88\x80\x80\x80\"",
        "\"\x80\"",
        "\"\xef\xbf\xbf\"",
        "\"\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
        "\"\xc1\xbf\"",
        "\"\xf0\x8f\xbf\xbf\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\xf0\x9f\x98\"",
        "\"\xe2\x82",
        "\"tab\tinside\"",
        "\"unterminated",
        "\"\\",
        std::string("\"a\0b\"", 5),
        std::string("1\0", 2),
        // containers
        "[]",
        "{}",
        "[[]]",
        "{\"a\":{}}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "{\"a\":1",
        "[1",
        "]",
        "}",
        "[1]]",
        R"({"b":1,"a":[1,2.5,{"z":null,"y":[]}],"c":"x"})",
        R"({"a":1,"a":2,"b":0,"a":3})",
        R"({"\u0041":1,"B":2,"A":3,"\u00e9":4,"z":5,"é":6,"":7})",
        R"({"a\u0000b":1,"a":2})",
        // byte-order mark, which both skip, and things that only look like one
        "\xef\xbb\xbf[1]",
        "\xef\xbb[1]",
        " \xef\xbb\xbf[1]",
        // comments and other blanks are refused
        "// x\n1",
        "/* x */1",
        "\f1",
        "\xc2\xa0"
        "1",
    };
    // Each also as an object's member and an array's element, which are printed apart.
    for (const std::string& text : texts) {
        expect_same_as_value_reader(text);
        expect_same_as_value_reader("{\"k\": " + text + " ,\"j\":0}");
        expect_same_as_value_reader("[" + text + "]");
        expect_same_wherever_split("[0, {\"k\": [" + text + "] ,\"j\":0}, 1]");
    }
    // Keys, values and line breaks around 32 bytes long, which the printer copies at once
    // when they are no longer.
    std::string runs = "{";
    for (int size = 27; size <= 35; ++size) {
        runs += "\"" + std::string(size, 'k') + "\": 1" + std::string(size % 18, '0') + ", \"v" + std::to_string(size) +
                "\": \"" + std::string(size, 'v') + "\", ";
    }
    runs += "\"z\": [\"" + std::string(40, 'e') + "\", 0.5]}";
    for (int depth = 0; depth <= 16; ++depth) {
        expect_same_as_value_reader(std::string(depth, '[') + runs + std::string(depth, ']'));
    }
}

// Listing an object steps over a container member by counting brackets sixty-four bytes at
// a time: escapes, quotes and brackets in strings fall at every place of such a block, with
// and without a long container inside to jump over.
TEST(CheckedJson, StepsOverContainersWhateverFallsAtTheEdgeOfABlock) {
    std::string large = "[";
    for (int i = 0; i < 80; ++i) {
        large += "1,";
    }
    large += "1]";
    for (const char* tricky : {R"(\")", R"(\\)", R"(\\\")", R"(\\\\)", "]", "}", "[{", R"(\u005d\\)"}) {
        for (std::size_t pad = 0; pad <= 140; ++pad) {
            const std::string string = std::string("\"").append(pad, 'x').append(tricky).append("\"");
            for (const std::string& value :
                 {"[" + string + ", [1], {\"a\": \"]}\"}]", "{\"s\": " + string + ", \"t\": [" + string + "]}",
                  "[" + large + ", " + string + ", {\"u\": 1}]"}) {
                expect_same_as_value_reader("{\"k\": " + value + ", \"j\": 0}");
            }
        }
    }
}

TEST(CheckedJson, TwoThreadsJudgeATextAsOneDoes) {
    // What the second thread reads from a comma on must fit what the first left open there:
    // as many containers, of the same kinds, and nothing after the last.
    for (const std::string text : {
             R"([[1, 2])",
             R"([1, 2]])",
             R"([1, 2] x)",
             R"([1, 2],)",
             R"([1, 2], 3)",
             R"({"a":1, "b":2},)",
             R"({"a":1, "b":2}, {"c":3})",
             R"([[1, 2], [3]], [4])",
             R"([{"a":1, "b":2}})",
             R"({"a":[1, 2]])",
             R"({"a":{"b":1, "c":2}])",
             R"([{"a":[1, 2], "b":3}, {"c":[4, {"d":5}, 6]}])",
             R"({"a":[1, "b": 2]})",
             R"([{"a":1}, "b": 2])",
             R"(["a,b", "c\",d", {"e,f":",]}"}])",
         }) {
        expect_same_as_value_reader(text);
        expect_same_wherever_split(text);
    }
}

TEST(CheckedJson, NestingStopsAtTheLimitAsTheValueReaderDoes) {
    const auto nested = [](std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += open;
        }
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    // Up to the limit both print the same; one level more is no JSON for either,
    // and neither needs a call stack as deep as the text (500,000 levels once overflowed it).
    for (const std::size_t depth : {999, 1000, 1001, 500000}) {
        const std::string arrays = nested(depth, "[", "", "]");
        const std::string objects = nested(depth, "{\"k\":", "\"[{\"", "}");
        const std::string mixed = nested(depth, "[", "\"]]]]\"", "]");
        for (const std::string& text : {arrays, objects, mixed}) {
            EXPECT_EQ(CheckedJson::parse(text).has_value(), depth <= 1000) << depth;
            expect_same_as_value_reader(text);
        }
    }
    EXPECT_FALSE(CheckedJson::parse(std::string(500000, '[') + std::string(499999, ']')).has_value());

    // Closing the deepest nesting at once writes about a megabyte of indentation, wherever
    // in a piece of the printed text that falls.
    constexpr std::size_t kStrings = CheckedJson::kSplitText / 502;  // as long as a text checked by two threads
    for (const std::size_t strings : {std::size_t{0}, kStrings * 3 / 4, kStrings * 6 / 5, kStrings * 5 / 3}) {
        std::string text = "[";
        for (std::size_t i = 0; i < strings; ++i) {
            text += "\"" + std::string(500, 'a') + "\",";
        }
        expect_same_as_value_reader(text + nested(999, "[", "1", "]") + "]");
        // one level more, which a second thread, checking from the middle on, counts from there
        expect_same_as_value_reader(text + nested(1000, "[", "1", "]") + "]");
    }
}

TEST(CheckedJson, NotesLongContainersInTheOrderTheyOpenHoweverTheyNest) {
    // Containers of more than a hundred bytes, each noted after those inside it, in
    // nestings shallow enough to be put in order as they close and deep enough to be
    // sorted afterwards; the longest are checked by two threads, with the deep nesting
    // around the middle of the text or after it, behind `before` containers.
    const std::string long_string = "\"" + std::string(130, 'a') + "\"";
    const std::string long_one = "[" + long_string + "]";
    const auto long_list = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i == 0 ? "" : ",") + (i % 3 == 0 ? "{\"k\": " + long_one + "}" : long_one);
        }
        return text;
    };
    struct Case {
        int before;
        int depth;
        int count;
    };
    constexpr int k = CheckedJson::kSplitText >> 20;  // about 7,600 of those per MiB
    for (const auto& [before, depth, count] :
         {Case{0, 3, 10000 * k}, {0, 99, 5000 * k}, {0, 99, 10000 * k}, {8000 * k, 99, 5000 * k}}) {
        std::string text = "[" + long_list(before) + (before == 0 ? "" : ",");
        for (int i = 0; i < depth; ++i) {
            text += i % 2 == 0 ? "[" + long_string + ", " : "{\"s\": " + long_string + ", \"k\": ";
        }
        text += long_list(count);
        for (int i = depth - 1; i >= 0; --i) {
            text += i % 2 == 0 ? "]" : "}";
        }
        text += "]";
        const auto checked = CheckedJson::parse(text);
        ASSERT_TRUE(checked.has_value()) << depth << " " << count;
        EXPECT_EQ(checked->long_spans().size(),
                  static_cast<std::size_t>((before == 0 ? 0 : 1) + before + depth + count));
        expect_spans_in_order(*checked, text);
    }
}

TEST(CheckedJson, ComesInPiecesAndDefaultsToNull) {
    EXPECT_EQ(to_pretty(CheckedJson()), "null");
    // A large answer is handed on in pieces, never as one text; a string longer than a piece
    // goes out on its own.
    std::string big = "[\"" + std::string(3 << 20, 'x') + "\"";
    for (int i = 0; i < 300000; ++i) {
        big += ",\"value " + std::to_string(i) + "\"";
    }
    big += "]";
    const auto checked = CheckedJson::parse(big);
    ASSERT_TRUE(checked.has_value());
    std::vector<std::size_t> pieces;
    std::string joined;
    EXPECT_TRUE(checked->write_pretty([&](std::string_view piece) {
        pieces.push_back(piece.size());
        joined += piece;
        return true;
    }));
    EXPECT_GT(pieces.size(), 3U);
    EXPECT_EQ(joined, to_pretty_json(*parse_json(big)));
}

// The threads of this process, as the system counts them.
std::size_t thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoul(line.substr(8));
        }
    }
    return 0;
}

TEST(CheckedJson, StopsPrintingWhenTheReceiverWantsNoMore) {
    // A deep answer printed by one thread, and the largest array of a long one printed by two
    // in alternate batches: stopped at its first piece, while the pieces of either thread go
    // out, and at its last. Every piece is handed on by the calling thread, none after the
    // refused one; what was handed on is the start of the whole text, and no second thread is left.
    std::string deep = std::string(600, '[');
    for (int i = 0; i < 3000; ++i) {
        deep += "0,";
    }
    deep += "0" + std::string(600, ']');
    std::string wide = "[";
    for (int i = 0; wide.size() < (6U << 20); ++i) {
        wide +=
            "{\"id\": " + std::to_string(i) + ", \"tags\": [\"a\", \"b\"], \"deep\": [[[" + std::to_string(i) + "]]]},";
    }
    wide += "null]";
    const std::size_t threads_before = thread_count();
    const std::thread::id caller = std::this_thread::get_id();
    for (const auto& [text, printing_threads] : {std::pair{deep, 1U}, std::pair{wide, 2U}}) {
        const auto checked = CheckedJson::parse(text);
        ASSERT_TRUE(checked.has_value());
        const std::string whole = to_pretty(*checked);
        std::size_t pieces = 0;
        checked->write_pretty([&](std::string_view) {
            ++pieces;
            return true;
        });
        ASSERT_GT(pieces, 20U) << printing_threads;
        for (const std::size_t stop :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{8}, pieces / 2, pieces}) {
            std::string printed;
            std::size_t handed = 0;
            std::size_t threads_seen = 0;
            const bool finished = checked->write_pretty([&](std::string_view piece) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                printed += piece;
                threads_seen = std::max(threads_seen, thread_count());
                return ++handed < stop;
            });
            EXPECT_FALSE(finished) << printing_threads << " threads, stopped at piece " << stop;
            EXPECT_EQ(handed, stop) << printing_threads << " threads";
            EXPECT_EQ(threads_seen, threads_before + printing_threads - 1) << "stopped at piece " << stop;
            EXPECT_TRUE(whole.starts_with(printed)) << printing_threads << " threads, stopped at piece " << stop;
            EXPECT_EQ(printed.size() == whole.size(), stop == pieces) << printing_threads << " threads";
            // A joined thread may linger in the system's count for a moment after the join.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (thread_count() != threads_before && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(thread_count(), threads_before) << "stopped at piece " << stop;
        }
    }
}

// Random documents with what the printer treats apart: objects whose members are large
// enough to be jumped over and small enough to be scanned, nested in every mix; keys and
// strings with and without escapes; repeated keys; blanks between tokens; and numbers in
// every spelling, short and long, in and out of the range of doubles.
class RandomJson {
public:
    explicit RandomJson(unsigned seed) : state_(seed * 2654435761U + 1) {}

    std::string checked() {
        std::string text;
        value(text, 0);
        return text;
    }

private:
    unsigned next(unsigned bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state_ >> 33) % bound;
    }

    void blanks(std::string& text) {
        static const char* const kinds[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
        text += kinds[next(7)];
    }

    void string(std::string& text) {
        static const char* const pieces[] = {"a",       "b",       "key",      "\\u0041", "\\n",     "\\\"",
                                             "\\/",     "\\u00e9", "\xc3\xa9", "\\t",     "\\u0000", "\\ud83d\\ude00",
                                             "\\u001f", "\\u007f", "\\\\",     " ",       "zz",      "\\b"};
        text += '"';
        const unsigned count = next(4) == 0 ? 40 : next(4);
        for (unsigned i = 0; i < count; ++i) {
            text += pieces[next(next(3) == 0 ? 18 : 3)];
        }
        text += '"';
    }

    void number(std::string& text) {
        if (next(3) == 0) {
            text += '-';
        }
        const unsigned whole = next(4) == 0 ? 1 + next(25) : 1 + next(4);
        text += next(6) == 0 ? '0' : static_cast<char>('1' + next(9));
        if (text.back() != '0') {
            for (unsigned i = 1; i < whole; ++i) {
                text += static_cast<char>('0' + next(next(3) == 0 ? 1 : 10));
            }
        }
        if (next(2) == 0) {
            text += '.';
            const unsigned fraction = 1 + (next(3) == 0 ? next(22) : next(6));
            for (unsigned i = 0; i < fraction; ++i) {
                text += static_cast<char>('0' + next(next(4) == 0 ? 1 : 10));
            }
        }
        if (next(4) == 0) {
            text += next(2) == 0 ? 'e' : 'E';
            static const char* const signs[] = {"", "+", "-"};
            text += signs[next(3)];
            text += std::to_string(next(2) == 0 ? next(30) : next(340));
        }
    }

    void value(std::string& text, unsigned depth) {
        blanks(text);
        const unsigned roll = next(depth < 6 ? 10 : 6);
        if (roll < 2) {
            string(text);
        } else if (roll < 4) {
            number(text);
        } else if (roll == 4) {
            static const char* const literals[] = {"true", "false", "null"};
            text += literals[next(3)];
        } else if (roll < 8) {
            text += '{';
            const unsigned count = next(4) == 0 ? 10 + next(10) : next(5);
            for (unsigned i = 0; i < count; ++i) {
                if (i != 0) {
                    text += ',';
                }
                blanks(text);
                string(text);
                blanks(text);
                text += ':';
                value(text, depth + 1);
            }
            blanks(text);
            text += '}';
        } else {
            text += '[';
            const unsigned count = next(4) == 0 ? 10 + next(10) : next(5);
            for (unsigned i = 0; i < count; ++i) {
                if (i != 0) {
                    text += ',';
                }
                value(text, depth + 1);
            }
            blanks(text);
            text += ']';
        }
        blanks(text);
    }

    std::uint64_t state_;
};

TEST(CheckedJson, RandomDocumentsPrintAsTheValueWriterPrintsThem) {
    // Apart, and as elements of one array large enough to be printed by two threads, each
    // taking every other batch of elements.
    std::vector<std::string> documents;
    for (unsigned seed = 0; seed < 400; ++seed) {
        const std::string text = RandomJson(seed).checked();
        expect_same_as_value_reader(text);
        expect_same_wherever_split(text, 16);
        if (parse_json(text).has_value()) {
            documents.push_back(text);
        }
    }
    std::string array = "[";
    for (std::size_t i = 0; array.size() < (6U << 20); ++i) {
        array += (i == 0 ? "" : ",") + documents[i % documents.size()];
    }
    array += "]";
    ASSERT_GT(array.size(), 6U << 20);
    expect_same_as_value_reader(array);
    // Its batches, about 256 KiB each, are marked all over it, by both checking threads.
    const std::vector<std::uint32_t> starts = CheckedJson::parse(array)->batch_starts();
    EXPECT_GE(starts.size(), array.size() / (512U << 10));
    EXPECT_LE(starts.size(), array.size() / (256U << 10));
    ASSERT_FALSE(starts.empty());
    EXPECT_LT(starts.front(), 512U << 10);
    EXPECT_GT(starts.back(), array.size() - (512U << 10));
    expect_same_as_value_reader("{\"a\": [1, " + array + ", 2],\"b\":" + array + "}");
}

}  // namespace
}  // namespace tolvex
