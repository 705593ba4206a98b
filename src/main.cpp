// sequence-lister: lists every string of n binary digits in which, at every prefix, the numbers of
// ones and zeros differ by at most a chosen maximum.

#include "output.h"
#include "sequence_lister.h"

int main()
{
    output_format("This program lists all sequences of n 0/1 numbers such that\n");
    output_format("at each t=1,...n, |#1(t) - #0(t)| <= 2.\n");  // fixed text, whatever the maximum

    sequence_length = read_bounded_value(1, MAX_SEQUENCE_LENGTH, "Input n = ");
    max_imbalance = read_bounded_value(1, sequence_length, "Input maximum |#1(t) - #0(t)| = ");

    std::int32_t digits[DIGIT_SLOTS];
    const std::uint32_t start_ticks = read_ticks();
    list_sequences(digits, 1, 0);
    output_flush();  // the measured time covers the whole listing, written out
    const std::uint32_t end_ticks = read_ticks();

    output_format("n=%d\n", sequence_length);
    output_format("%d sequences", sequence_count);
    report_time(start_ticks, end_ticks);
    output_flush();
    return 0;
}
