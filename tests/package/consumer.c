/* A C program built with pkg-config against an installed libkorvo-dev:
 * the header is C, and the library answers. */
#include <korvo/btrcall.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char version[5];
  uint32_t length = sizeof version;
  unsigned char block[KORVO_POS_BLOCK_SIZE];
  memset(block, 0, sizeof block);
  const int16_t status = BTRCALL(BOP_VERSION, block, version, &length, NULL, 0, 0);
  if (status != BSTATUS_SUCCESS || length != 5) {
    fprintf(stderr, "consumer.c: Version gave status %d, %u bytes\n", status, (unsigned)length);
    return 1;
  }
  const int16_t closed = BTRCALL(BOP_CLOSE, block, NULL, NULL, NULL, 0, 0);
  printf("consumer.c: version %u.%u, Close of a closed block: %s\n", version[0] | version[1] << 8,
         version[2] | version[3] << 8, korvo_status_text(closed));
  return closed == BSTATUS_NO_OPEN ? 0 : 1;
}
