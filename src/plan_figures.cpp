/*
 * Turns model figures into text and back, both directions driven by FIGURE_NAMES, whose member
 * pointers say which field a name reads or sets. Parsing eats the text from the front, one
 * comment, white-space character or word at a time, and stops at the first word it refuses. Both
 * directions build their strings through one helper, which joins views while the temporaries
 * behind them still live.
 */
#include "plan_figures.h"

#include <cctype>
#include <charconv>
#include <initializer_list>

namespace {

// The pieces of a message, one after another.
std::string message(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (const std::string_view piece : pieces)
        text.append(piece);
    return text;
}

}  // namespace

std::string set_figures(std::string_view text, model_figures& figures)
{
    // Values gather in this copy and reach the caller's figures only after the last word, so an
    // early return changes nothing.
    model_figures set = figures;
    bool named[std::size(FIGURE_NAMES)] = {};
    while (!text.empty()) {
        const char c = text.front();
        if (c == '#') {
            const std::size_t end = text.find('\n');
            // The newline stays for the white-space branch; a comment without one ends the text.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            text.remove_prefix(1);
            continue;
        }
        std::size_t length = 0;
        // A # also ends a word, so "page_ps=5#x" sets 5.
        while (length < text.size() &&
               std::isspace(static_cast<unsigned char>(text[length])) == 0 && text[length] != '#')
            ++length;
        const std::string_view word = text.substr(0, length);
        text.remove_prefix(length);
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos)
            return message({"\"", word, "\" is not name=value"});
        const std::string_view name = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        std::size_t figure = 0;
        while (figure < std::size(FIGURE_NAMES) && name != FIGURE_NAMES[figure].name)
            ++figure;
        if (figure == std::size(FIGURE_NAMES))
            return message({"\"", name, "\" is no figure's name"});
        if (named[figure])
            return message({name, " is given twice"});
        named[figure] = true;
        std::uint64_t ps = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ps);
        // The end check refuses "12x" and "1=2", which from_chars would read as 12 and 1.
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
            ps > MOST_FIGURE_PS)
            return message({name, " is a whole number of picoseconds from 0 to ",
                            std::to_string(MOST_FIGURE_PS), ", not \"", value, "\""});
        set.*FIGURE_NAMES[figure].member = ps;
    }
    figures = set;
    return "";
}

std::string figures_text(const model_figures& figures)
{
    std::string text;
    for (const figure_name& f : FIGURE_NAMES)
        text.append(message({f.name, "=", std::to_string(figures.*f.member), "\n"}));
    return text;
}
