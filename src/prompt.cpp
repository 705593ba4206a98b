#include "input.h"
#include "output.h"
#include "sequence_lister.h"

#include <cstdlib>

std::int32_t read_bounded_value(std::int32_t low, std::int32_t high, const char* prompt)
{
    output_format("%s", prompt);
    output_flush();  // at a console the prompt must be on the screen before the program waits

    // Stream extraction skips leading white space, takes an optional sign and digits, and leaves
    // the first character that cannot continue the number for the next read. It clamps a number
    // out of the 32-bit range to the nearest bound, which is then rejected, and leaves the value
    // at 0 where no number stands.
    std::int32_t value = 0;
    standard_input() >> value;
    output_format("\n");

    if (value < low || value > high) {
        output_format("%d is invalid, value must be between %d and %d\n", value, low, high);
        output_format("program is aborted\n");
        output_flush();
        std::exit(EXIT_FAILURE);
    }
    return value;
}
