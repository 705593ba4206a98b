#include "input.h"
#include "output.h"
#include "sequence_lister.h"

#include <cstdlib>

std::int32_t read_bounded_value(std::int32_t low, std::int32_t high, const char* prompt)
{
    output_format("%s", prompt);
    output_flush();  // at a console the prompt must be on the screen before the program waits

    // A number out of the 32-bit range comes as the nearest bound, which is then rejected, and
    // where no number stands the value is 0.
    const std::int32_t value = read_integer();
    output_format("\n");

    if (value < low || value > high) {
        output_format("%d is invalid, value must be between %d and %d\n", value, low, high);
        output_format("program is aborted\n");
        output_flush();
        std::exit(EXIT_FAILURE);
    }
    return value;
}
