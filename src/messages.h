// The two fixed messages, GBK bytes escaped so that the source, comments included, is ASCII.
#ifndef GALVORENTHIMBRAX_MESSAGES_H
#define GALVORENTHIMBRAX_MESSAGES_H

#include <cstddef>
#include <string>

// Each message's length, its final line feed included.
inline constexpr std::size_t message_bytes = 35;

// Chinese for "here is GalvorenThimbrax's standard output", then a line feed.
inline constexpr const char *output_message =
    "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB1\xEA\xD7\xBC\xCA\xE4\xB3\xF6\n";

// Chinese for "here is GalvorenThimbrax's error output", then a line feed.
inline constexpr const char *error_message =
    "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB4\xED\xCE\xF3\xCA\xE4\xB3\xF6\n";

static_assert(std::char_traits<char>::length(output_message) == message_bytes);
static_assert(std::char_traits<char>::length(error_message) == message_bytes);

#endif
