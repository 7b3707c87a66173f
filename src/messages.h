// The two fixed messages, GBK bytes escaped so that the source stays ASCII.
#ifndef GALVORENTHIMBRAX_MESSAGES_H
#define GALVORENTHIMBRAX_MESSAGES_H

// "这里是 GalvorenThimbrax 的标准输出" and a line feed: 35 bytes.
inline constexpr const char *output_message =
    "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB1\xEA\xD7\xBC\xCA\xE4\xB3\xF6\n";

// "这里是 GalvorenThimbrax 的错误输出" and a line feed: 35 bytes.
inline constexpr const char *error_message =
    "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB4\xED\xCE\xF3\xCA\xE4\xB3\xF6\n";

#endif
