// sort's option bits, shared by its key parser and its comparison: bit i is
// the i-th letter of SORT_LETTERS, plus two bits of its own.
#pragma once

#include <cstdint>

constexpr char SORT_LETTERS[] = "nghMVucszbrdfimSTokt";

constexpr uint32_t SORT_NUMERIC = 1u << 0, SORT_GENERAL = 1u << 1, SORT_HUMAN = 1u << 2, SORT_MONTH = 1u << 3,
                   SORT_VERSION = 1u << 4, SORT_UNIQUE = 1u << 5, SORT_CHECK = 1u << 6, SORT_STABLE = 1u << 7,
                   SORT_ZERO = 1u << 8, SORT_BLANKS = 1u << 9, SORT_REVERSE = 1u << 10, SORT_DICT = 1u << 11,
                   SORT_FOLD = 1u << 12, SORT_PRINTABLE = 1u << 13, SORT_OUTPUT = 1u << 17, SORT_KEY = 1u << 18,
                   SORT_SEPARATOR = 1u << 19;
constexpr uint32_t SORT_TYPES = 0x1f;
constexpr uint32_t SORT_KEYS_ONLY = 1u << 30;  // duplicate removal: lines equal when their keys are
constexpr uint32_t SORT_TRAIL = 1u << 31;      // trailing blanks of the key left out
