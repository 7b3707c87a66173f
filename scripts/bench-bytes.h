/* The bytes the program writes (message and std::endl's line feed), for scripts/bench's reference programs. */
static const char out[] = "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB1\xEA\xD7\xBC\xCA\xE4\xB3\xF6\n\n";
static const char err[] = "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB4\xED\xCE\xF3\xCA\xE4\xB3\xF6\n\n";
