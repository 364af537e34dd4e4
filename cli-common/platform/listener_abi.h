#pragma once
/* The C interface between the listener adapter and its loadable module
 * (libtavrik-listener.so).  Kept to plain C types so that the module can be
 * built against a different HTTP server library without touching callers. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answer to one request on the route.  The strings must stay valid until
 * the handler returns to the module, which copies them at once. */
struct tavrik_listener_response {
    int status;
    const char* location;     /* Location header, or NULL */
    const char* content_type; /* NULL when there is no body */
    const char* body;         /* NULL for an empty body */
};

/* Called on a server thread for every request on the route, with the raw
 * query text (after "?", possibly empty).  May block; the answer goes out
 * when it returns. */
typedef void (*tavrik_listener_handler)(void* user, const char* query,
                                        struct tavrik_listener_response* out);

/* Starts serving `route` (exact path, any method) on host:port in the
 * background; every other path gets 404.  Never NULL. */
typedef void* (*tavrik_listener_start_fn)(const char* host, int port, const char* route,
                                          tavrik_listener_handler handler, void* user);
/* Blocks until serving ends.  0 when it ended on request; otherwise -1 with
 * the reason in `error`. */
typedef int (*tavrik_listener_wait_fn)(void* listener, char* error, size_t error_size);
/* Stops accepting and closes idle connections.  Handlers still running must
 * be released by the caller for the wait to return. */
typedef void (*tavrik_listener_shutdown_fn)(void* listener);
/* Frees the listener after wait has returned. */
typedef void (*tavrik_listener_free_fn)(void* listener);

#ifdef __cplusplus
}
#endif
