/* What libpq holds of the server's reply but has not taken apart. */
#ifndef DUNMARROW_DB_POSTGRES_INPUT_H
#define DUNMARROW_DB_POSTGRES_INPUT_H

#include <libpq-fe.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when libpq has every byte of the next message in its input buffer yet left it unread: it
   could not make sense of it and waits for bytes past its end (an ErrorResponse whose fields
   never end does this). 0 when it does not, and -1 when this libpq is not the one built against,
   whose buffer cannot be looked at. */
int pq_unreadable_message_buffered(const PGconn* conn);

#ifdef __cplusplus
}
#endif

#endif
