#include "platform/ct_compare.h"

namespace savrun::platform {

// Every byte is read whatever the first difference: the time tells only the
// length. The empty barrier keeps the compiler from ending the loop early.
bool equal_in_constant_time(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
        asm volatile("" : "+r"(difference));
    }
    return difference == 0;
}

}  // namespace savrun::platform
