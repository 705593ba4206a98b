#include "output.h"
#include "sequence_lister.h"

namespace {

// Prints positions 1 to length of digits as one line and counts it.
void print_sequence(const std::int32_t digits[], std::int32_t length)
{
    const std::size_t width = static_cast<std::size_t>(length) + 1;
    char* line = output_room(width).data();
    for (std::int32_t position = 1; position <= length; ++position)
        line[position - 1] = static_cast<char>('0' + digits[position]);
    line[length] = '\n';
    output_commit(width);
    ++sequence_count;
}

}  // namespace

void list_sequences(std::int32_t digits[], std::int32_t position, std::int32_t imbalance)
{
    for (; position <= sequence_length; ++position) {
        if (imbalance == -max_imbalance) {
            digits[position] = 1;
            ++imbalance;
        } else if (imbalance < max_imbalance) {
            digits[position] = 0;
            list_sequences(digits, position + 1, imbalance - 1);
            digits[position] = 1;
            ++imbalance;
        } else {
            digits[position] = 0;
            --imbalance;
        }
    }
    print_sequence(digits, sequence_length);
}
