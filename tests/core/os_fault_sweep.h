// Sweeping a failing system call over an ordinary scenario, in the manner of the allocation
// sweep: a subsystem's table of system calls (its seam) is wrapped so that each call that can
// report a failure is counted, and the scenario runs once with nothing failing, to count
// them, then once for every call and occurrence with that one call failing. The scenario
// checks its own results against what the failed call concerns; every run must give back
// every block it took.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/core/required_slot.h"

namespace test {

// The call that fails in a run, by name (which of its calls is in the run's trace); no name
// while the sweep counts.
struct OsFault {
    const char* call = nullptr;
};

// What the wrapped calls of one table type share: the table that does the work, and whether
// the failing call has been made yet in this run.
template <typename Table>
struct OsFaultState {
    inline static const Table* inner = nullptr;
    inline static std::atomic<bool> struck{false};
};

// Whether the failing call of the run has been made by now (false while the sweep counts).
template <typename Table>
bool OsFaultStruck()
{
    return OsFaultState<Table>::struck.load();
}

// The table a slot belongs to, and the function type it takes.
template <typename Table, typename Signature>
Table TableOfMember(RequiredSlot<Signature> Table::*);
template <typename Table, typename Signature>
Signature* SignatureOfMember(RequiredSlot<Signature> Table::*);

template <auto Member, typename Signature>
struct OsCallOf;

// The wrapped call of one slot of a table: counted, passed on, or failed at its occurrence.
template <auto Member, typename Result, typename... Args>
struct OsCallBody {
    using Table = decltype(TableOfMember(Member));
    // How the call fails: the result it gives and whatever the system does besides (the
    // stand-ins' own note of it, say).
    using Failure = Result (*)(Args...);
    inline static std::atomic<uint32_t> calls{0};
    inline static std::atomic<uint32_t> failAt{0};
    inline static Failure failure = nullptr;

    static Result Pass(Args... args)
    {
        const uint32_t n = calls.fetch_add(1) + 1;
        if (n == failAt.load()) {
            OsFaultState<Table>::struck = true;
            return failure(args...);
        }
        return (OsFaultState<Table>::inner->*Member)(args...);
    }
};

template <auto Member, typename Result, typename... Args>
struct OsCallOf<Member, Result(Args...)> : OsCallBody<Member, Result, Args...> {
    static Result Call(Args... args) { return OsCallOf::Pass(args...); }
};

#if defined(_WIN32) && !defined(_WIN64)
// A slot that takes the system's own functions, in the system's calling convention (the plain
// one on other targets).
template <auto Member, typename Result, typename... Args>
struct OsCallOf<Member, Result __stdcall(Args...)> : OsCallBody<Member, Result, Args...> {
    static Result __stdcall Call(Args... args) { return OsCallOf::Pass(args...); }
};
#endif

template <auto Member>
using OsCall = OsCallOf<Member, std::remove_pointer_t<decltype(SignatureOfMember(Member))>>;

// A call that the sweep fails in turn.
template <typename Table>
struct OsFaultSlot {
    const char* name;
    void (*wrap)(Table* table);
    std::atomic<uint32_t>* calls;
    std::atomic<uint32_t>* failAt;
};

// The slot of the table's member, failing as failure says.
template <auto Member>
OsFaultSlot<decltype(TableOfMember(Member))> Failing(const char* name, typename OsCall<Member>::Failure failure)
{
    using Call = OsCall<Member>;
    Call::failure = failure;
    return {name, [](decltype(TableOfMember(Member))* table) { table->*Member = &Call::Call; }, &Call::calls,
            &Call::failAt};
}

template <typename Table>
struct OsFaultSweep {
    const char* name;
    const Table* inner;                     // the calls that do the work
    const Table* (*install)(const Table*);  // the seam's Set...OsApi
    std::vector<OsFaultSlot<Table>> calls;  // the calls that can report a failure
    // The scenario, run with the failing call named (none while counting); it checks what it
    // gets, as far as the failed call allows.
    std::function<void(const OsFault& fault)> run;
};

// Runs the sweep: once to count the calls, then once for each call and occurrence with that
// one failing. The number of runs with a failing call.
template <typename Table>
uint32_t SweepFailingOsCalls(const OsFaultSweep<Table>& sweep)
{
    Table wrapped = *sweep.inner;
    for (const OsFaultSlot<Table>& slot : sweep.calls) slot.wrap(&wrapped);
    OsFaultState<Table>::inner = sweep.inner;
    const Table* previous = sweep.install(&wrapped);
    const auto runOnce = [&](const OsFault& fault) {
        for (const OsFaultSlot<Table>& slot : sweep.calls) slot.calls->store(0);
        OsFaultState<Table>::struck = false;
        const AllocatorTotals before = GetAllocatorTotals();
        sweep.run(fault);
        const AllocatorTotals after = GetAllocatorTotals();
        EXPECT_EQ(after.blockCount, before.blockCount) << "blocks leaked";
        EXPECT_EQ(after.totalSize, before.totalSize) << "bytes leaked";
    };
    {
        SCOPED_TRACE(std::string(sweep.name) + ": nothing failing");
        runOnce(OsFault{});
    }
    std::vector<uint32_t> counts;
    for (const OsFaultSlot<Table>& slot : sweep.calls) counts.push_back(slot.calls->load());
    uint32_t runs = 0;
    for (size_t i = 0; i < sweep.calls.size() && !::testing::Test::HasFailure(); ++i) {
        const OsFaultSlot<Table>& slot = sweep.calls[i];
        for (uint32_t n = 1; n <= counts[i] && !::testing::Test::HasFailure(); ++n) {
            SCOPED_TRACE(std::string(sweep.name) + ": call " + std::to_string(n) + " of " + std::to_string(counts[i]) +
                         " to " + slot.name + " failing");
            slot.failAt->store(n);
            runOnce(OsFault{slot.name});
            slot.failAt->store(0);
            ++runs;
        }
    }
    sweep.install(previous);
    return runs;
}

}  // namespace test
