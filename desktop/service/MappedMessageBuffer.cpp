/*
 * Keeps one message in contiguous, page-aligned anonymous memory that grows while the message
 * arrives and shrinks when it ends. Bytes go in through prepare and then commit, and consume drops
 * them from the front. Before memory grows, prepare charges the message's size to the budget, if
 * there is one; the charge is held until EndMessage or Release returns it. Growth may move the
 * mapping, so pointers from an earlier prepare don't outlive the next one.
 */
#include "desktop/service/MappedMessageBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "desktop/service/MessageMemoryBudget.h"

namespace pellora
{
namespace
{
std::size_t RoundUpToPages(std::size_t bytes)
{
    // With 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192 bytes; an exact multiple
    // stays as it is.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
}  // namespace

MappedMessageBuffer::~MappedMessageBuffer()
{
    Release();
}

// The charge moves with the mapping and is zeroed in the source, or both destructors would give
// the same bytes back.
MappedMessageBuffer::MappedMessageBuffer(MappedMessageBuffer&& other) noexcept
    : m_maxSize(other.m_maxSize), m_budget(other.m_budget), m_taken(std::exchange(other.m_taken, 0)),
      m_overBudget(std::exchange(other.m_overBudget, false)), m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)), m_prepared(std::exchange(other.m_prepared, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

MappedMessageBuffer& MappedMessageBuffer::operator=(MappedMessageBuffer&& other) noexcept
{
    if (this != &other) {
        // Must come before m_budget is replaced, so that the old charge returns to the budget it
        // came from.
        Release();
        m_maxSize = other.m_maxSize;
        m_budget = other.m_budget;
        m_taken = std::exchange(other.m_taken, 0);
        m_overBudget = std::exchange(other.m_overBudget, false);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_prepared = std::exchange(other.m_prepared, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

MappedMessageBuffer::mutable_buffers_type MappedMessageBuffer::prepare(std::size_t n)
{
    // Subtracting keeps a huge n from overflowing m_size + n.
    if (n > m_maxSize - m_size) {
        throw std::length_error("the message is larger than the buffer may grow");
    }
    TakeFromBudget(m_size + n);
    if (m_size + n > m_capacity) {
        Grow(m_size + n);
    }
    m_prepared = n;
    return {m_data + m_size, n};
}

void MappedMessageBuffer::commit(std::size_t n) noexcept
{
    // Clamped to what was prepared, so a second commit without a new prepare adds nothing.
    m_size += std::min(n, m_prepared);
    m_prepared = 0;
}

void MappedMessageBuffer::consume(std::size_t n) noexcept
{
    if (n >= m_size) {
        m_size = 0;
    } else {
        std::memmove(m_data, m_data + n, m_size - n);
        m_size -= n;
    }
    m_prepared = 0;
}

void MappedMessageBuffer::EndMessage() noexcept
{
    m_size = 0;
    m_prepared = 0;
    GiveBudgetBack();
    const std::size_t kept = RoundUpToPages(kIdleBytes);
    if (m_capacity <= kept) {
        return;
    }
    // Shrinking happens in place and frees the pages past the end.
    if (::mremap(m_data, m_capacity, kept, 0) == MAP_FAILED) {
        // The message has already ended, so dropping the whole mapping loses no data; the next
        // prepare that needs room maps afresh.
        Release();
        return;
    }
    m_capacity = kept;
}

void MappedMessageBuffer::Release() noexcept
{
    if (m_data != nullptr) {
        ::munmap(m_data, m_capacity);
    }
    m_data = nullptr;
    m_size = 0;
    m_prepared = 0;
    m_capacity = 0;
    GiveBudgetBack();
}

void MappedMessageBuffer::GiveBudgetBack() noexcept
{
    if (m_budget != nullptr) {
        m_budget->Give(m_taken);
    }
    m_taken = 0;
    m_overBudget = false;
}

void MappedMessageBuffer::TakeFromBudget(std::size_t required)
{
    m_overBudget = false;
    if (m_budget == nullptr || required <= m_taken) {
        return;
    }
    // Only the increase is charged: with 4096 taken and 10000 required, 5904 more. After consume,
    // a smaller requirement takes nothing.
    if (!m_budget->TryTake(required - m_taken)) {
        // Tells this length_error from the one prepare throws for the size limit.
        m_overBudget = true;
        throw std::length_error("the messages held by all sessions would pass their memory budget");
    }
    m_taken = required;
}

void MappedMessageBuffer::Grow(std::size_t required)
{
    // Doubling keeps the number of system calls logarithmic in the message
    // size; reserved pages cost nothing until they are written.
    const std::size_t capacity = RoundUpToPages(std::max(required, std::min(m_maxSize, m_capacity * 2)));
    void* grown = m_data == nullptr
                      ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        // A failed mremap leaves the old mapping in place, and the members still describe it.
        throw std::bad_alloc();
    }
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
}
}  // namespace pellora
