#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>

namespace pellora
{
class MessageMemoryBudget;

// The buffer a session assembles each message in. A page sends a large job as
// hundreds of small frames, so the buffer grows many times while it comes in.
// A buffer that grows by copying holds the old and the new block at once; an
// anonymous mapping grown with mremap moves page tables instead, and pages
// reserved but not yet written take no memory. A message thus costs about its
// own size while it comes in, and is counted by the budget only until it has
// been handled. Meets Asio's dynamic buffer requirements (v1),
// which Beast reads messages into.
class MappedMessageBuffer
{
public:
    using const_buffers_type = boost::asio::const_buffer;
    using mutable_buffers_type = boost::asio::mutable_buffer;

    // What an idle buffer keeps of its memory, uncounted by the budget: room
    // for the first read of a new message (Beast asks for 1,536 bytes) and for
    // the small text requests most messages are, without a system call.
    static constexpr std::size_t kIdleBytes = std::size_t{16} * 1024;

    // With a budget, the buffer takes its share before it grows (so the bytes
    // a frame announces count as soon as Beast asks room for them) and gives
    // it back in EndMessage() and Release().
    explicit MappedMessageBuffer(std::size_t maxSize, MessageMemoryBudget* budget = nullptr) noexcept
        : m_maxSize(maxSize), m_budget(budget)
    {
    }
    ~MappedMessageBuffer();
    MappedMessageBuffer(MappedMessageBuffer&& other) noexcept;
    MappedMessageBuffer& operator=(MappedMessageBuffer&& other) noexcept;
    MappedMessageBuffer(const MappedMessageBuffer&) = delete;
    MappedMessageBuffer& operator=(const MappedMessageBuffer&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] std::size_t max_size() const noexcept { return m_maxSize; }
    [[nodiscard]] std::size_t capacity() const noexcept { return m_capacity; }

    // The bytes committed so far.
    [[nodiscard]] const_buffers_type data() const noexcept { return {m_data, m_size}; }

    // Room for n more bytes after the committed ones. Throws std::length_error
    // past the maximum size or when the budget has no room (OverBudget() then
    // tells which), and std::bad_alloc when the system has no memory.
    mutable_buffers_type prepare(std::size_t n);
    void commit(std::size_t n) noexcept;
    void consume(std::size_t n) noexcept;

    // Empties the buffer for the next message: gives its whole share back to
    // the budget, so that an idle session holds none of it, and its memory
    // back to the system beyond kIdleBytes.
    void EndMessage() noexcept;

    // Empties the buffer and gives its memory back to the system and its
    // share back to the budget.
    void Release() noexcept;

    // The last prepare failed because the budget had no room.
    [[nodiscard]] bool OverBudget() const noexcept { return m_overBudget; }

private:
    void Grow(std::size_t required);
    void TakeFromBudget(std::size_t required);
    void GiveBudgetBack() noexcept;

    std::size_t m_maxSize;
    MessageMemoryBudget* m_budget = nullptr;
    std::size_t m_taken = 0;  // from the budget: the most the buffer was asked to hold
    bool m_overBudget = false;
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_prepared = 0;
    std::size_t m_capacity = 0;
};
}  // namespace pellora
