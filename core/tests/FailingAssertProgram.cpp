// A program whose assertion fails, for the test that runs it under a tracer: it must go
// on to print its last line and end normally.
#include <Kestrel/Assert.h>
#include <Kestrel/Sanitizers.h>

#include <cstdio>

#if KESTREL_ADDRESS_SANITIZER && defined(__GNUC__)
// The leak checker stops the world through ptrace, which a traced process cannot. Seen
// by the sanitizer only when exported, whatever the visibility the program is built with.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1:detect_leaks=0";
}
#endif

int main()
{
    Assert(false, "traced");
    std::puts("continued");
    return 0;
}
