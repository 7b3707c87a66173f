/* scripts/bench's reference for the C library's own start-up: the same bytes through write(2), built as a static PIE with the program's hardening. */
#include <unistd.h>

static const char out[] = "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB1\xEA\xD7\xBC\xCA\xE4\xB3\xF6\n\n";
static const char err[] = "\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB4\xED\xCE\xF3\xCA\xE4\xB3\xF6\n\n";

int main(void)
{
	(void)!write(1, out, sizeof out - 1);
	(void)!write(2, err, sizeof err - 1);
	return 0;
}
