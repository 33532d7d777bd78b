// Coroutines of the task kernel: each task runs on its own stack on the kernel's thread, and control passes between
// them only by an explicit switch.
#ifndef CMDPOST_KERNEL_COROUTINE_H
#define CMDPOST_KERNEL_COROUTINE_H

#include <cstddef>

typedef struct cothread *cothread_t;

/* The coroutine running on this thread; on a thread that never switched, its own primary context. */
cothread_t co_active(void);
/* A coroutine with a stack of at least dwSize bytes that runs pfnEntry when first switched to; NULL on failure.
 * pfnEntry must not return: a task ends by handing itself to the kernel's destructor. */
cothread_t co_create(unsigned int dwSize, void (*pfnEntry)(void));
/* Frees a coroutine that is not running. */
void co_delete(cothread_t co);
/* Saves the running coroutine and continues co where it left off. */
void co_switch(cothread_t co);

#endif
