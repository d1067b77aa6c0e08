// A program built with Kestrel::StandardNew that asks for more than its address space
// allows, for the test that runs it under a limit: every way of asking must fail as the
// standard says, and the program must go on to print its last line.
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

int main()
{
    constexpr std::size_t kTooMuch = std::size_t(8) << 30;
    int failures = 0;
    try
    {
        std::vector<char> block(kTooMuch);
        std::printf("got %p\n", static_cast<void*>(block.data()));
    }
    catch (const std::bad_alloc&)
    {
        ++failures;
    }
    // Kept in a volatile pointer: a new and delete pair the compiler sees through may be
    // left out.
    char* volatile block = nullptr;
    try
    {
        block = new char[kTooMuch];
        delete[] block;
    }
    catch (const std::bad_alloc&)
    {
        ++failures;
    }
    block = new (std::nothrow) char[kTooMuch];
    if (block == nullptr)
        ++failures;
    delete[] block;
    std::printf("%d failures reported\n", failures);
    return 0;
}
