// A slot of a table of calls that every table of its kind fills: the render back ends' tables,
// the device-call table and each subsystem's table of system calls. A table that leaves one out
// does not build, since the slot cannot be made from nothing: a plain function pointer left out
// would be null and crash at its first call, where the compiler only warns, and not at all for
// a table value-initialized with {} or written with designated initializers. Nor can a slot be
// given a null pointer constant. So a table made at run time (a stand-in that changes a few of
// the system's calls, say) starts from a whole one, a copy, and replaces what it changes.
//
// The slot is called as the function it holds, through its pointer, so the arguments convert to
// the parameters' types as in any call, whatever the function's calling convention (the
// system's own functions go in directly). Since it is never null, testing it is refused too.
#pragma once

#include <cstddef>
#include <type_traits>

template <typename Signature>
struct RequiredSlot {
    static_assert(std::is_function_v<Signature>, "a slot holds a function");
    Signature* call;

    RequiredSlot() = delete;
    RequiredSlot(std::nullptr_t) = delete;
    // The literal 0 or NULL, which would make a null pointer.
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    RequiredSlot(Integer) = delete;
    // A function (one of an overload set too) or a pointer to one.
    constexpr RequiredSlot(Signature* function) : call(function) {}
    // What converts to the pointer: a lambda without captures.
    template <typename Function, std::enable_if_t<!std::is_integral_v<Function> && !std::is_null_pointer_v<Function> &&
                                                      std::is_convertible_v<Function, Signature*>,
                                                  int> = 0>
    constexpr RequiredSlot(Function function) : call(function)
    {
    }

    constexpr operator Signature*() const { return call; }
    explicit operator bool() const = delete;
    friend bool operator==(const RequiredSlot&, std::nullptr_t) = delete;
};
