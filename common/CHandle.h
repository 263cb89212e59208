#pragma once

#include <memory>

// Owners for objects a C library hands out and takes back through a free
// function of its own (an archive, a TLS session, an address list). The type
// names the function once, so every path frees the object with the right one
// and no file writes its own deleter. unique_ptr never calls a deleter with
// null, so free functions that reject null are safe here.
namespace pellora
{
// Calls FreeFunction(object).
template <auto FreeFunction> struct Deleter
{
    constexpr Deleter() noexcept = default;
    // Also made from the free function itself, so that code written for a
    // unique_ptr holding the bare function pointer, unique_ptr(p, &free), needs
    // no change beyond the type. The function is in the type; the value adds
    // nothing.
    constexpr Deleter(decltype(FreeFunction) /*the same function*/) noexcept {}

    template <typename T> void operator()(T* object) const noexcept { FreeFunction(object); }
};

// An object of type T freed by FreeFunction: CHandle<zip_t, zip_discard>.
template <typename T, auto FreeFunction> using CHandle = std::unique_ptr<T, Deleter<FreeFunction>>;

// Calls FreeFunction(Length, objects), for arrays whose free function needs
// their length as well (libcups' cupsFreeDests).
template <auto FreeFunction, typename Count = int> struct CountedDeleter
{
    Count Length{};

    template <typename T> void operator()(T* objects) const noexcept { FreeFunction(Length, objects); }
};

// An array of Length objects of type T freed by FreeFunction; the length goes
// with the pointer: CountedCHandle<cups_dest_t, cupsFreeDests>(dests, {count}).
template <typename T, auto FreeFunction, typename Count = int>
using CountedCHandle = std::unique_ptr<T, CountedDeleter<FreeFunction, Count>>;
}  // namespace pellora
