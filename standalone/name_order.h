// The order a file manager shows a folder in: names compared letter by letter without regard to
// ASCII case, runs of digits compared as numbers. Pure functions; any thread.
#pragma once

#include <string_view>

namespace hyc {

// True when `a` comes before `b`. Runs of digits compare by value ("p2" before "p10"); equal values
// with more leading zeros come later. Letters compare without ASCII case; names that are equal so
// far are ordered byte-wise, so the order is total.
bool name_order_less(std::string_view a, std::string_view b);

} // namespace hyc
