/* scripts/bench's baseline: the same bytes through C stdio, built as a static PIE with the program's hardening. */
#include <stdio.h>

int main(void)
{
	fputs("\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB1\xEA\xD7\xBC\xCA\xE4\xB3\xF6\n\n", stdout);
	fflush(stdout);
	fputs("\xD5\xE2\xC0\xEF\xCA\xC7 GalvorenThimbrax \xB5\xC4\xB4\xED\xCE\xF3\xCA\xE4\xB3\xF6\n\n", stderr);
	return 0;
}
