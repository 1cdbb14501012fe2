// Prints what the timecode kernels compute, one line per command read from
// stdin, for tests/timecode/test_kernels.py:
//   fields N NOMINAL DROP   hh mm ss ff of count N (frame_fields)
//   count TEXT NOMINAL D    the frame count of TEXT with drop count D, as the
//                           shortcuts take it: "general", "bad" or the count
// Built once as is and once with VADID_PORTABLE_KERNELS, the portable forms
// of the checked arithmetic and of the products of words.
#include <iostream>
#include <string>

#include "timecode/kernels.hpp"

using namespace vadid::timecode::kernel;

// The decimal text of a count in words.
std::string decimal(LongCount v) {
    std::string digits;
    Long& m = v.magnitude;
    do {
        Long q = m;
        divide_small(q, 10);
        Long ten_q = q;
        mul_add(ten_q, 10, 0);
        Long rem = m;
        subtract(rem, ten_q);
        digits.insert(digits.begin(), static_cast<char>('0' + (rem.n == 0 ? 0 : rem.w[0])));
        m = q;
    } while (m.n != 0);
    return (v.negative ? "-" : "") + digits;
}

std::string count_of(const std::string& text, i64 nominal, i64 d) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const Parsed p = read_text(data, text.size());
    if (p.status == Parsed::kOther) return "general";
    if (p.status == Parsed::kFieldCount) return "bad";
    if (!p.drop_marker) d = 0;
    i64 frames = 0;
    if (p.status == Parsed::kFields && frame_count(p, nominal, d, frames)) return std::to_string(frames);
    LongCount big;
    long_frame_count(data, text.size(), nominal, static_cast<u64>(d), big);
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
