// Linux: the question goes to standard error and the answer comes from
// standard input; only a yes counts, and the end of input is a no.
// Mirrors confirm_windows.cpp.

#include <cstdio>
#include <iostream>
#include <string>

#include "store.hpp"

namespace store {

bool confirm(const std::string& text) {
    std::string question = "Lorvex: " + text + " [y/N] ";
    std::fwrite(question.data(), 1, question.size(), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

} // namespace store
