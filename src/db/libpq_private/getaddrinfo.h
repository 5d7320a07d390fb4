/* libpq's private header asks for its own getaddrinfo replacement, which only systems without
   one need; this system has it in <netdb.h>. */
#include <netdb.h>
