#pragma once

#include <string>

// Criterion strings are matched after trimming surrounding whitespace and lower-casing ASCII
// letters; inner whitespace is kept, so "log loss" stays unrecognised.
inline std::string normaliseCriterion(const std::string& criterion) {
  const char* whitespace = " \t\n\v\f\r";
  const std::size_t first = criterion.find_first_not_of(whitespace);
  if (first == std::string::npos) return "";
  const std::size_t last = criterion.find_last_not_of(whitespace);
  std::string result = criterion.substr(first, last - first + 1);
  for (char& ch : result) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return result;
}
