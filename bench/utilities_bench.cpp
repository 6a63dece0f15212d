// utilities_bench.cpp - argument splitting and time-macro expansion against
// the plain loops that do the least of the same work.
//
//   s2av/split/1k     s2av of 1 KiB of words at blanks (the vector is
//                     released each time)
//   floor/strtok/1k   the same text split by a strtok loop into a
//                     preallocated array
//   macro/expand/1k   ui_expand_macro of a 1 KiB template with a macro every
//                     40 bytes
//   floor/copy/1k     the template copied byte by byte into a bounded buffer
//
// Splitting cuts the text in place, so every iteration of both starts from
// a fresh copy of it.
#include "bench.h"

#include "orvex-ui-util.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace orvex::bench {

namespace {

constexpr size_t kTextSize = 1024;

// 1 KiB of lower-case words of 2 to 9 letters, one blank apart, from a
// fixed seed.
std::string words()
{
    std::mt19937_64 rng(0x52a7);
    std::string text;
    while (text.size() < kTextSize) {
        size_t n = 2 + rng() % 8;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char>('a' + rng() % 26);
        text += ' ';
    }
    text.resize(kTextSize);
    return text;
}

// 1 KiB: every 40 bytes, plain text ending in one of the macros.
std::string macro_template()
{
    static const char *const macros[] = {"{day_full}", "{hour_24}", "{minute}", "{year}",
                                         "{generation number}", "{ifalias}", "{Month_Abbr}", "{time}"};
    std::string text;
    for (size_t i = 0; text.size() + 40 <= kTextSize; ++i) {
        std::string m = macros[i % std::size(macros)];
        std::string plain(40 - m.size(), 'x');
        for (size_t j = 0; j < plain.size(); ++j)
            plain[j] = static_cast<char>('a' + (i + j) % 26);
        text += plain + m;
    }
    while (text.size() < kTextSize)
        text += 'z';
    return text;
}

// The tokens that a plain strtok loop finds in `text`.
std::vector<std::string> strtok_tokens(std::string text)
{
    std::vector<std::string> tokens;
    for (char *t = std::strtok(text.data(), " "); t; t = std::strtok(nullptr, " "))
        tokens.emplace_back(t);
    return tokens;
}

void s2av_split(benchmark::State &state)
{
    const std::string text = words();
    char buf[kTextSize + 1];
    // s2av must find what strtok finds before it is timed.
    std::memcpy(buf, text.c_str(), text.size() + 1);
    int first_count = -1;
    char **first = s2av(buf, " ", &first_count);
    std::vector<std::string> got;
    for (int i = 0; first && i < first_count; ++i)
        got.emplace_back(first[i]);
    bool same = first && !first[first_count] && got == strtok_tokens(text);
    std::free(first);
    if (!same)
        return state.SkipWithError("s2av split otherwise than strtok");
    for (auto _ : state) {
        std::memcpy(buf, text.c_str(), text.size() + 1);
        int count = 0;
        char **av = s2av(buf, " ", &count);
        benchmark::DoNotOptimize(av);
        std::free(av);
    }
}

void floor_strtok(benchmark::State &state)
{
    const std::string text = words();
    char buf[kTextSize + 1];
    char *av[kTextSize / 2 + 2];
    for (auto _ : state) {
        std::memcpy(buf, text.c_str(), text.size() + 1);
        size_t n = 0;
        for (char *t = std::strtok(buf, " "); t; t = std::strtok(nullptr, " "))
            av[n++] = t;
        av[n] = nullptr;
        benchmark::DoNotOptimize(av);
        benchmark::ClobberMemory();
    }
}

void macro_expand(benchmark::State &state)
{
    const std::string tmpl = macro_template();
    char out[2 * kTextSize];
    if (ui_expand_macro(tmpl.c_str(), out, sizeof out) != 0 || std::strchr(out, '{'))
        return state.SkipWithError("the template did not expand whole");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui_expand_macro(tmpl.c_str(), out, sizeof out));
        benchmark::ClobberMemory();
    }
}

void floor_copy(benchmark::State &state)
{
    const std::string tmpl = macro_template();
    char out[2 * kTextSize];
    for (auto _ : state) {
        const char *src = tmpl.c_str();
        char *dst = out, *end = out + sizeof out - 1;
        while (*src && dst < end)
            *dst++ = *src++;
        *dst = '\0';
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

} // namespace

void register_utilities()
{
    add("s2av/split/1k", s2av_split);
    add("floor/strtok/1k", floor_strtok);
    add("macro/expand/1k", macro_expand);
    add("floor/copy/1k", floor_copy);
}

} // namespace orvex::bench
