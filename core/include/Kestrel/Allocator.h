#pragma once

// Pluggable allocators. Every thread has a current allocator (a non-owning
// thread-local pointer, null at thread start); when none is set the process-wide
// default serves: MimallocAllocator, or SystemAllocator in builds with AddressSanitizer.
// The default allocator is constant-initialised, so it is valid during static
// initialisation and destruction. Nothing here locks.

#include <cstddef>

namespace Kestrel
{
class Allocator
{
public:
    virtual ~Allocator() = default;

    // A block of at least aSize bytes, or null when none can be had. Never throws.
    virtual void* Allocate(size_t aSize) = 0;
    // Gives back a block of this allocator; null is accepted and ignored.
    virtual void Free(void* aBlock) = 0;
    // Usable size of a block; 0 for null.
    virtual size_t Size(void* aBlock) = 0;

    // The calling thread's current allocator, else the default. Never null.
    static Allocator* Get() noexcept;
    static Allocator* GetDefault() noexcept;
    // Makes aAllocator current for the calling thread; null falls back to the default.
    static void Set(Allocator* aAllocator) noexcept;
};

class MimallocAllocator final : public Allocator
{
public:
    constexpr MimallocAllocator() noexcept = default;
    ~MimallocAllocator() override = default;

    void* Allocate(size_t aSize) override;
    void Free(void* aBlock) override;
    size_t Size(void* aBlock) override;
};

// The C runtime's malloc and free; blocks are aligned for any fundamental type, as
// mimalloc's are. The default allocator under AddressSanitizer, which sees only these blocks.
class SystemAllocator final : public Allocator
{
public:
    constexpr SystemAllocator() noexcept = default;
    ~SystemAllocator() override = default;

    void* Allocate(size_t aSize) override;
    void Free(void* aBlock) override;
    // The usable size as the C runtime reports it (defined with the platform code).
    size_t Size(void* aBlock) override;
};

// Makes an allocator current for the lifetime of the scope, then restores what
// Get() returned before. Scopes nest.
class ScopedAllocator
{
public:
    explicit ScopedAllocator(Allocator& aAllocator) noexcept;
    explicit ScopedAllocator(Allocator* aAllocator) noexcept;
    ~ScopedAllocator();

    ScopedAllocator(const ScopedAllocator&) = delete;
    ScopedAllocator& operator=(const ScopedAllocator&) = delete;

private:
    Allocator* m_previous;
};

// Base of objects that own raw storage: remembers the allocator current at construction.
class AllocatorCompatible
{
public:
    AllocatorCompatible() noexcept : m_allocator(Allocator::Get()) {}

    Allocator* GetAllocator() const noexcept { return m_allocator; }

protected:
    Allocator* m_allocator;
};
} // namespace Kestrel
