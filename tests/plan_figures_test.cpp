// The figures as text, as a maintainer gives another machine's to the benchmark: each taken
// whole or refused with what is wrong, and none set by a text that is refused.

#include "plan_figures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool same(const model_figures& a, const model_figures& b)
{
    for (const figure_name& f : FIGURE_NAMES) {
        if (a.*f.member != b.*f.member)
            return false;
    }
    return true;
}

TEST(plan_figures, are_set_by_name_and_left_where_not_named)
{
    model_figures figures = MODEL_FIGURES;
    ASSERT_EQ(set_figures("  call_ps=1\n# a comment, piece_ps=5 not among them\n"
                          "prefix_ps=1000000000000\tstaged_kib_ps=0 # and one after\n",
                          figures),
              "");
    model_figures expected = MODEL_FIGURES;
    expected.call_ps = 1;
    expected.prefix_ps = MOST_FIGURE_PS;
    expected.staged_kib_ps = 0;
    EXPECT_TRUE(same(figures, expected));
    // The text of the figures gives them back, every one.
    model_figures again{};
    ASSERT_EQ(set_figures(figures_text(figures), again), "");
    EXPECT_TRUE(same(again, figures));
    EXPECT_EQ(set_figures("", figures), "");
    EXPECT_TRUE(same(figures, expected));
}

TEST(plan_figures, are_refused_whole_for_any_word_wrong)
{
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"call_ps", "\"call_ps\" is not name=value"},
        {"call_ps=1 calls_ps=1", "\"calls_ps\" is no figure's name"},
        {"=1", "\"\" is no figure's name"},
        {"call_ps=1 call_ps=2", "call_ps is given twice"},
        {"call_ps=", "call_ps is a whole number of picoseconds from 0 to 1000000000000, not \"\""},
        {"call_ps=-1",
         "call_ps is a whole number of picoseconds from 0 to 1000000000000, not \"-1\""},
        {"call_ps=1.5",
         "call_ps is a whole number of picoseconds from 0 to 1000000000000, not \"1.5\""},
        {"call_ps=1000000000001",
         "call_ps is a whole number of picoseconds from 0 to 1000000000000, not \"1000000000001\""},
        {"call_ps=99999999999999999999999",
         "call_ps is a whole number of picoseconds from 0 to 1000000000000, not "
         "\"99999999999999999999999\""},
        {"call_ps=0x10",
         "call_ps is a whole number of picoseconds from 0 to 1000000000000, not \"0x10\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        model_figures figures = MODEL_FIGURES;
        EXPECT_EQ(set_figures(std::string("prefix_ps=7 ") + c.text, figures), c.why);
        EXPECT_TRUE(same(figures, MODEL_FIGURES)) << "a figure was set by a text refused";
    }
}

TEST(plan_figures, each_name_sets_its_own_figure_and_no_other)
{
    // A name that set another member, or a second one too, would pass every other test here but
    // move the plans of a machine's own figures.
    for (const figure_name& f : FIGURE_NAMES) {
        SCOPED_TRACE(f.name);
        model_figures figures = MODEL_FIGURES;
        ASSERT_EQ(set_figures(std::string(f.name) + "=4242", figures), "");
        for (const figure_name& other : FIGURE_NAMES) {
            const std::uint64_t expected =
                other.member == f.member ? 4242 : MODEL_FIGURES.*other.member;
            EXPECT_EQ(figures.*other.member, expected) << other.name;
        }
    }
}

TEST(plan_figures, take_a_comment_right_after_a_value)
{
    // "piece_ps=100#note" is the figure 100 and a comment, to the end of its line alone.
    model_figures figures = MODEL_FIGURES;
    ASSERT_EQ(set_figures("piece_ps=100#note call_ps=5\nprefix_ps=7#", figures), "");
    EXPECT_EQ(figures.piece_ps, 100U);
    EXPECT_EQ(figures.call_ps, MODEL_FIGURES.call_ps);
    EXPECT_EQ(figures.prefix_ps, 7U);
}

TEST(plan_figures, take_a_measured_write_only_where_one_was_made)
{
    // A measure of 0 is no measure: the figure given stands, whatever it is. A measure is taken
    // to two significant digits, so that its noise from run to run moves no plan.
    model_figures given = MODEL_FIGURES;
    given.write_ps = 7;
    EXPECT_EQ(with_measured_write(given, 0).write_ps, 7U);
    const struct {
        std::uint64_t measured;
        std::uint64_t taken;
    } cases[] = {
        {1, 1},
        {99, 99},
        {100, 100},
        {104, 100},
        {105, 110},
        {149'000, 150'000},
        {151'000, 150'000},
        {154'999, 150'000},
        {155'000, 160'000},
        {995, 1'000},
        {1'149'999, 1'100'000},
        {MOST_FIGURE_PS, MOST_FIGURE_PS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        model_figures expected = given;
        expected.write_ps = c.taken;
        EXPECT_TRUE(same(with_measured_write(given, c.measured), expected));
    }
}

}  // namespace
