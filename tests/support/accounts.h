// Account ids for tests.
#pragma once

#include <random>
#include <string>

namespace savrun::testing {

// A fresh account id, so that tests never meet each other's state.
inline std::string random_account_id() {
    static std::mt19937_64 rng{std::random_device{}()};
    const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            id += '-';
        } else {
            id += hex[rng() % 16];
        }
    }
    return id;
}

}  // namespace savrun::testing
