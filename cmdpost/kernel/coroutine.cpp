// Coroutines over ucontext. Every coroutine's stack is its own mapping with a guard page below it, so that a task
// that outgrows its stack faults at once instead of writing over another task's. Under AddressSanitizer each switch
// tells the sanitizer which stack comes next.
#include "kernel/coroutine.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KG_CO_ASAN 1
#endif

struct cothread {
    ucontext_t ctx{};
    void *pvMap = nullptr; // the whole mapping, guard page included; null for a thread's primary context
    size_t dwMapSize = 0;
    const void *pvStackBottom = nullptr; // the usable stack, as the sanitizer wants it
    size_t dwStackSize = 0;
    void (*pfnEntry)(void) = nullptr;
};

namespace {

// A stack smaller than this cannot take a signal handler on top of a task's own frames.
constexpr size_t kMinStack = 64 * 1024;

thread_local cothread t_primary;
thread_local cothread *t_active = nullptr;

cothread *Active()
{
    if (t_active == nullptr)
        t_active = &t_primary;
    return t_active;
}

#ifdef KG_CO_ASAN
// Called on a stack just entered: records where the stack left behind lives, which the primary context learns
// only this way.
void FinishSwitch(void *pvFake, cothread *pFrom)
{
    const void *pvBottom = nullptr;
    size_t dwSize = 0;
    __sanitizer_finish_switch_fiber(pvFake, &pvBottom, &dwSize);
    if (pFrom != nullptr && pFrom->pvMap == nullptr) {
        pFrom->pvStackBottom = pvBottom;
        pFrom->dwStackSize = dwSize;
    }
}
thread_local cothread *t_from = nullptr;
#endif

void Trampoline()
{
#ifdef KG_CO_ASAN
    FinishSwitch(nullptr, t_from);
#endif
    Active()->pfnEntry();
    // An entry that returns has nowhere to go: the coroutine that created it may be gone.
    std::abort();
}

size_t RoundToPages(size_t n)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

} // namespace

cothread_t co_active(void)
{
    return Active();
}

cothread_t co_create(unsigned int dwSize, void (*pfnEntry)(void))
{
    if (pfnEntry == nullptr)
        return nullptr;
    auto co = std::make_unique<cothread>();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stack = RoundToPages(dwSize < kMinStack ? kMinStack : dwSize);
    void *pv = mmap(nullptr, stack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (pv == MAP_FAILED)
        return nullptr;
    co->pvMap = pv;
    co->dwMapSize = stack + page;
    if (mprotect(pv, page, PROT_NONE) != 0 || getcontext(&co->ctx) != 0) {
        munmap(pv, co->dwMapSize);
        return nullptr;
    }
    co->pvStackBottom = static_cast<char *>(pv) + page;
    co->dwStackSize = stack;
    co->pfnEntry = pfnEntry;
    co->ctx.uc_stack.ss_sp = const_cast<void *>(co->pvStackBottom);
    co->ctx.uc_stack.ss_size = stack;
    co->ctx.uc_link = nullptr;
    makecontext(&co->ctx, Trampoline, 0);
    return co.release();
}

void co_delete(cothread_t co)
{
    if (co == nullptr || co == Active() || co->pvMap == nullptr)
        return;
    munmap(co->pvMap, co->dwMapSize);
    std::unique_ptr<cothread> owned(co); // made by co_create
}

void co_switch(cothread_t co)
{
    cothread *pFrom = Active();
    if (co == nullptr || co == pFrom)
        return;
    t_active = co;
#ifdef KG_CO_ASAN
    void *pvFake = nullptr;
    t_from = pFrom;
    __sanitizer_start_switch_fiber(&pvFake, co->pvStackBottom, co->dwStackSize);
    swapcontext(&pFrom->ctx, &co->ctx);
    FinishSwitch(pvFake, t_from);
#else
    swapcontext(&pFrom->ctx, &co->ctx);
#endif
}
