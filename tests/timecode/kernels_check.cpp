// Prints what the timecode kernels compute, one line per command read from
// stdin, for tests/timecode/test_kernels.py:
//   fields N NOMINAL DROP   hh mm ss ff of count N (frame_fields)
//   count TEXT NOMINAL D    the frame count of TEXT with drop count D, as the
//                           shortcuts take it: "general", "bad" or the count
// Built once as is and once with VADID_PORTABLE_KERNELS, the portable forms
// of the checked and 128-bit arithmetic.
#include <iostream>
#include <string>

#include "timecode/kernels.hpp"

using namespace vadid::timecode::kernel;

std::string decimal(Wide v) {
    std::string digits;
    do {
        u64 rem = 0;
        v = divide(v, 10, rem);
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    } while (high_word(v) != 0 || low_word(v) != 0);
    return digits;
}

std::string count_of(const std::string& text, i64 nominal, i64 d) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const Parsed p = read_text(data, text.size());
    if (p.status == Parsed::kOther) return "general";
    if (p.status == Parsed::kFieldCount) return "bad";
    if (!p.drop_marker) d = 0;
    i64 frames = 0;
    if (p.status == Parsed::kFields && frame_count(p, nominal, d, frames)) return std::to_string(frames);
    Wide big{};
    if (nominal < 1 || !wide_frame_count(read_wide_fields(data, text.size()),
                                         static_cast<u64>(nominal), static_cast<u64>(d), big)) {
        return "general";
    }
    return decimal(big);
}

int main() {
    std::string command;
    while (std::cin >> command) {
        if (command == "fields") {
            u64 n = 0, nominal = 0;
            int drop = 0;
            std::cin >> n >> nominal >> drop;
            const Fields f = frame_fields(n, nominal, drop != 0);
            std::cout << f.hh << ' ' << f.mm << ' ' << f.ss << ' ' << f.ff << '\n';
        } else if (command == "count") {
            std::string text;
            i64 nominal = 0, d = 0;
            std::cin >> text >> nominal >> d;
            std::cout << count_of(text, nominal, d) << '\n';
        }
    }
}
