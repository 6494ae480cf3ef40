#pragma once
// Which of the two stemmers a mail is indexed with: a count of common German and English function words.
#include <string_view>

namespace korbel_search::lang {

// True when the text reads as English: among its first 400 words (runs of letters, lower-cased) more stand in
// the English word list than in the German one. A tie, also 0 to 0, gives German.
bool detect(std::string_view text);

}  // namespace korbel_search::lang
