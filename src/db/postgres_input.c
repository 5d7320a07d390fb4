/* libpq parses a message only once all of it has arrived, and a parser that runs out of bytes
   inside a message (an error field without its terminator) gives up and waits for more. The
   server may never send more, and nothing in libpq's interface tells this apart from a slow
   reply. Its input buffer does: a whole message still sitting there after libpq has looked at it
   is one it could not read. The buffer's fields are libpq's own, so they are read only from the
   exact libpq this was compiled against. */
#include "c.h"
/* What comes after the input buffer in the connection depends on these; nothing before it does,
   and only offsets up to it are used here. */
#undef ENABLE_GSS
#undef ENABLE_SSPI
#include "libpq-int.h"

#include "postgres_input.h"

int pq_unreadable_message_buffered(const PGconn* conn) {
    if (PQlibVersion() != PG_VERSION_NUM) return -1;
    if (conn->inBuffer == NULL) return 0;
    const long unread = (long)conn->inEnd - (long)conn->inStart;
    if (unread < 5) return 0;
    const unsigned char* head = (const unsigned char*)conn->inBuffer + conn->inStart;
    const unsigned long length = ((unsigned long)head[1] << 24) | ((unsigned long)head[2] << 16) |
                                 ((unsigned long)head[3] << 8) | (unsigned long)head[4];
    /* The length counts itself but not the type byte. */
    return 1 + (long)length <= unread ? 1 : 0;
}
