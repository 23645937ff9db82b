/*
 * Holds a target's breakpoints in one owning list and indexes each by number, for the debuggers'
 * operations, and by location or register, for the model's checks. Setting or clearing one updates
 * these tables and the matching atomic count under m_bpt_mutex, and tells the model through the
 * interface for that type. A check by the model first reads the count, then looks up its location
 * under the lock, picks the hits and releases the lock before debuggers are notified and the run
 * is stopped. The notification functions at the end pass events to the callbacks that enabled
 * them.
 */
#include <algorithm>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DebugTargetController.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/TargetReport.h"
#include "interfaces/nubix/VEPUCallbackObj.h"

// Breakpoints of a model-side target: exact program and memory breakpoints on (space, address) and register
// breakpoints, set and cleared by debuggers and checked by the model at every instruction or access it can stop at.

namespace dov {

using nubix::VEPUReturn_t;

namespace {

// Key of the program and memory tables. Two breakpoints with the same space and address share one
// key and so one list.
std::pair<uint32_t, uint64_t> location(const nubix::VEPUBptRequest_t& request) {
    return {request.address.location.spaceId, request.address.location.address};
}

}  // namespace

// Validates the whole request before it takes the lock or changes a table, so a refused request
// leaves no trace and *number stays 0. Numbers come from a counter incremented before use, so the
// first breakpoint gets 1. Several breakpoints may be set at one location; each gets its own
// number and entry.
VEPUReturn_t DovVEPUTargetImpl::bptSet(const ModelInterfaces& ifs, const nubix::VEPUBptRequest_t* request,
                                       uint32_t* number) {
    if (request == nullptr || number == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *number = 0;
    // Only unconditional breakpoints are taken, and the request must say so through its formal
    // condition; one that leaves useFormalCondition at 0 is refused as well.
    if (request->useFormalCondition == 0 ||
        request->formalCondition.conditionOperator != nubix::VEPU_BPT_COND_UNCONDITIONAL) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    const uint32_t type = request->type;
    if (type == nubix::VEPU_BPT_PROGRAM || type == nubix::VEPU_BPT_MEMORY) {
        if (request->address.overlay != 0) {
            return nubix::VEPU_STATUS_ArgNotSupported;
        }
        // The address must lie in a described block, not merely in the space: with a single block
        // from 0 to 0xFF, a breakpoint at 0x200 is refused. A program breakpoint also needs a
        // space marked as program memory.
        const Space* space = findSpace(request->address.location.spaceId);
        if (space == nullptr || (type == nubix::VEPU_BPT_PROGRAM && space->info.isProgramMemory == 0) ||
            findBlock(*space, request->address.location.address) == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        // The switch below calls these interfaces without checking them again, so this test must
        // cover each type handled there. A retired target has null interfaces and ends here.
        if ((type == nubix::VEPU_BPT_MEMORY && ifs.memory == nullptr) ||
            (type == nubix::VEPU_BPT_PROGRAM && ifs.control == nullptr)) {
            return nubix::VEPU_STATUS_ArgNotSupported;
        }
    } else if (type == nubix::VEPU_BPT_REGISTER) {
        if (findRegister(request->regNumber) == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        if (ifs.registers == nullptr) {
            return nubix::VEPU_STATUS_ArgNotSupported;
        }
    } else {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }

    // Held to the end, so no check or clear sees a breakpoint that is in some tables but not yet
    // in the others.
    std::lock_guard lock(m_bpt_mutex);
    auto bpt = std::make_unique<nubix::VEPUBptInfo_t>();
    bpt->bptNumber = ++m_bpt_counter;
    bpt->bptInfo = *request;
    // The other tables keep this plain pointer. It stays valid when m_bpts grows or shrinks,
    // because the vector moves the unique_ptr and not the record.
    nubix::VEPUBptInfo_t* raw = bpt.get();
    m_bpts.push_back(std::move(bpt));
    m_bpt_by_id[raw->bptNumber] = raw;
    const auto [space, address] = location(*request);
    switch (type) {
    case nubix::VEPU_BPT_PROGRAM:
        m_program_bpts[{space, address}].push_back(raw);
        m_program_bpt_count.fetch_add(1);
        ifs.control->set_program_bpt(space, address);
        break;
    case nubix::VEPU_BPT_MEMORY:
        m_memory_bpts[{space, address}].push_back(raw);
        m_memory_bpt_count.fetch_add(1);
        ifs.memory->set_memory_bpt(space, address);
        break;
    default:
        m_register_bpts[request->regNumber].push_back(raw);
        m_register_bpt_count.fetch_add(1);
        ifs.registers->set_register_bpt(request->regNumber);
        break;
    }
    *number = raw->bptNumber;
    return nubix::VEPU_STATUS_OK;
}

// Takes one breakpoint out of every table and frees it. The caller holds m_bpt_mutex and must not
// use bpt afterwards.
void DovVEPUTargetImpl::removeBreakpoint(const ModelInterfaces& ifs, nubix::VEPUBptInfo_t* bpt) {
    const nubix::VEPUBptRequest_t& request = bpt->bptInfo;
    const auto key = location(request);
    // Removes only this breakpoint from the list at its key, then drops the key once the list is
    // empty. The count falls by one per breakpoint, not per location, mirroring the increment in
    // bptSet.
    auto unlist = [&](auto& table, const auto& tableKey, std::atomic<uint32_t>& count) {
        auto it = table.find(tableKey);
        if (it == table.end()) {
            return;
        }
        std::erase(it->second, bpt);
        if (it->second.empty()) {
            table.erase(it);
        }
        count.fetch_sub(1);
    };
    switch (request.type) {
    case nubix::VEPU_BPT_PROGRAM:
        unlist(m_program_bpts, key, m_program_bpt_count);
        // The interface is null once the target is retired; the tables are still cleaned then, and
        // only the call to the model is left out.
        if (ifs.control != nullptr) {
            ifs.control->clear_program_bpt(key.first, key.second);
        }
        break;
    case nubix::VEPU_BPT_MEMORY:
        unlist(m_memory_bpts, key, m_memory_bpt_count);
        if (ifs.memory != nullptr) {
            ifs.memory->clear_memory_bpt(key.first, key.second);
        }
        break;
    default:
        unlist(m_register_bpts, request.regNumber, m_register_bpt_count);
        if (ifs.registers != nullptr) {
            ifs.registers->clear_register_bpt(request.regNumber);
        }
        break;
    }
    m_bpt_by_id.erase(bpt->bptNumber);
    // Must come last: this destroys the record that bpt and request refer to.
    std::erase_if(m_bpts, [&](const auto& owned) { return owned.get() == bpt; });
}

VEPUReturn_t DovVEPUTargetImpl::bptClear(const ModelInterfaces& ifs, uint32_t number) {
    std::lock_guard lock(m_bpt_mutex);
    if (number == nubix::VEPU_BPT_ALL_TEMPORARY) {
        // Collected first, because removeBreakpoint erases from m_bpts and would invalidate the
        // iteration over it. Having no temporary breakpoints still counts as success.
        std::vector<nubix::VEPUBptInfo_t*> temporary;
        for (const auto& bpt : m_bpts) {
            if (bpt->bptInfo.temporary != 0) {
                temporary.push_back(bpt.get());
            }
        }
        for (nubix::VEPUBptInfo_t* bpt : temporary) {
            removeBreakpoint(ifs, bpt);
        }
        return nubix::VEPU_STATUS_OK;
    }
    auto it = m_bpt_by_id.find(number);
    if (it == m_bpt_by_id.end()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    removeBreakpoint(ifs, it->second);
    return nubix::VEPU_STATUS_OK;
}

// Copies a window of the list in the order the breakpoints were set. Start is a position, not a
// breakpoint number, so positions shift when an earlier breakpoint is cleared between two calls.
VEPUReturn_t DovVEPUTargetImpl::bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                           nubix::VEPUBptInfo_t* out) {
    if (actual == nullptr || out == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actual = 0;
    std::lock_guard lock(m_bpt_mutex);
    if (start >= m_bpts.size()) {
        return nubix::VEPU_STATUS_OK;
    }
    // The subtraction cannot wrap, since start is below the size here. With 5 breakpoints, start 3
    // and desired 10, the count is 2.
    const size_t count = std::min<size_t>(desired, m_bpts.size() - start);
    for (size_t i = 0; i < count; ++i) {
        out[i] = *m_bpts[start + i];
    }
    *actual = static_cast<uint32_t>(count);
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUTargetImpl::bptRead(uint32_t number, nubix::VEPUBptRequest_t* out) {
    if (out == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(m_bpt_mutex);
    auto it = m_bpt_by_id.find(number);
    if (it == m_bpt_by_id.end()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *out = it->second->bptInfo;
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUTargetImpl::bptConfigure(uint32_t number, uint32_t configuration) {
    std::lock_guard lock(m_bpt_mutex);
    auto it = m_bpt_by_id.find(number);
    if (it == m_bpt_by_id.end()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // Nonzero enables, zero disables. A disabled breakpoint stays in its tables and in the count,
    // so it can be enabled again under the same number.
    it->second->bptInfo.enabled = configuration;
    return nubix::VEPU_STATUS_OK;
}

// The lock must be held on entry, as list points into a table it guards. With a null list the lock
// is left to the caller's unique_lock to release.
bool DovVEPUTargetImpl::checkBreakpoints(std::unique_lock<std::mutex>& lock, BptList* list, bool isRead) {
    if (list == nullptr) {
        return false;
    }
    std::vector<uint32_t> hits;  // allocates only on a hit
    bool stop = false;
    for (nubix::VEPUBptInfo_t* bpt : *list) {
        nubix::VEPUBptRequest_t& request = bpt->bptInfo;
        if (request.enabled == 0) {
            continue;
        }
        // An ignore count of 2 lets two checks pass and hits on the third. Disabled breakpoints do
        // not use theirs up.
        if (request.formalCondition.ignoreCount != 0) {
            --request.formalCondition.ignoreCount;
            continue;
        }
        // Program breakpoints hit regardless of isRead. A modify trigger is treated like a write
        // trigger, since the check receives no values to compare.
        const bool hit = request.type == nubix::VEPU_BPT_PROGRAM ||
                         (isRead && (request.triggerType & nubix::VEPU_BPT_TRIGGER_ON_READ) != 0) ||
                         (!isRead && (request.triggerType &
                                      (nubix::VEPU_BPT_TRIGGER_ON_WRITE | nubix::VEPU_BPT_TRIGGER_ON_MODIFY)) != 0);
        if (hit) {
            hits.push_back(bpt->bptNumber);
            // One hit that does not ask to continue is enough to stop; the others are still
            // reported.
            stop = stop || request.continueExecution == 0;
        }
    }
    // Callbacks may call back into the breakpoint operations, which take this same non-recursive
    // mutex. From here on list and its records may vanish, which is why hits holds numbers and not
    // pointers.
    lock.unlock();
    for (uint32_t number : hits) {
        notifyModeChange(nubix::VEPU_EXECMODE_Bpt, number);
    }
    // Done once however many breakpoints hit, and after the debuggers have received their numbers.
    if (stop) {
        halted(true);
    }
    return stop;
}

// Used by the has queries, which neither consume ignore counts nor notify anyone.
bool DovVEPUTargetImpl::anyEnabled(const BptList* list) {
    return list != nullptr &&
           std::any_of(list->begin(), list->end(), [](const auto* bpt) { return bpt->bptInfo.enabled != 0; });
}

bool DovVEPUTargetImpl::programBptCheck(uint32_t space, uint64_t address) {
    // An unknown space only warns. The check goes on and finds nothing, because bptSet refuses
    // such spaces.
    if (findSpace(space) == nullptr) {
        warning("program space %u not found", space);
    }
    // Keeps the common case without breakpoints free of the lock and of tracing. A check running
    // alongside bptSet may still read 0 and miss the new breakpoint that once.
    if (m_program_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "program_bpt_check(%u, %llu)", space,
                    static_cast<unsigned long long>(address));
    std::unique_lock lock(m_bpt_mutex);
    auto it = m_program_bpts.find({space, address});
    // The direction passed here has no effect on program breakpoints.
    return checkBreakpoints(lock, it == m_program_bpts.end() ? nullptr : &it->second, true);
}

bool DovVEPUTargetImpl::memoryBptCheck(uint32_t space, uint64_t address, bool isRead) {
    if (findSpace(space) == nullptr) {
        warning("memory space %u not found", space);
    }
    if (m_memory_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "memory_bpt_check(%u, %llu, %s)", space,
                    static_cast<unsigned long long>(address), isRead ? "read" : "write");
    std::unique_lock lock(m_bpt_mutex);
    auto it = m_memory_bpts.find({space, address});
    return checkBreakpoints(lock, it == m_memory_bpts.end() ? nullptr : &it->second, isRead);
}

// Register breakpoints are keyed by register number alone and take their direction from isRead, as
// memory breakpoints do.
bool DovVEPUTargetImpl::registerBptCheck(uint32_t reg, bool isRead) {
    if (findRegister(reg) == nullptr) {
        warning("register %u not found", reg);
    }
    if (m_register_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "register_bpt_check(%u, %s)", reg, isRead ? "read" : "write");
    std::unique_lock lock(m_bpt_mutex);
    auto it = m_register_bpts.find(reg);
    return checkBreakpoints(lock, it == m_register_bpts.end() ? nullptr : &it->second, isRead);
}

// Answers whether an enabled breakpoint exists here, even one that would still be ignored or would
// not stop the run.
bool DovVEPUTargetImpl::hasProgramBpt(uint32_t space, uint64_t address) {
    if (findSpace(space) == nullptr) {
        warning("program space %u not found", space);
    }
    if (m_program_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "has_program_bpt(%u, %llu)", space,
                    static_cast<unsigned long long>(address));
    std::lock_guard lock(m_bpt_mutex);
    auto it = m_program_bpts.find({space, address});
    return anyEnabled(it == m_program_bpts.end() ? nullptr : &it->second);
}

bool DovVEPUTargetImpl::hasMemoryBpt(uint32_t space, uint64_t address) {
    if (findSpace(space) == nullptr) {
        warning("memory space %u not found", space);
    }
    if (m_memory_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "has_memory_bpt(%u, %llu)", space,
                    static_cast<unsigned long long>(address));
    std::lock_guard lock(m_bpt_mutex);
    auto it = m_memory_bpts.find({space, address});
    return anyEnabled(it == m_memory_bpts.end() ? nullptr : &it->second);
}

bool DovVEPUTargetImpl::hasRegisterBpt(uint32_t reg) {
    if (findRegister(reg) == nullptr) {
        warning("register %u not found", reg);
    }
    if (m_register_bpt_count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "has_register_bpt(%u)", reg);
    std::lock_guard lock(m_bpt_mutex);
    auto it = m_register_bpts.find(reg);
    return anyEnabled(it == m_register_bpts.end() ? nullptr : &it->second);
}

// ---- notifications ----

void DovVEPUTargetImpl::notifyRefresh(uint32_t reason) {
    m_callbacks.forEach([&](nubix::VEPUCallbackObj* callback, const TargetCallbackFlags& flags) {
        if (flags[nubix::VEPU_CB_Refresh] != 0) {
            callback->refresh(reason);
        }
    });
}

// The number tells debuggers which breakpoint caused the change; checkBreakpoints calls this once
// per hit, so a callback may run several times for one access.
void DovVEPUTargetImpl::notifyModeChange(uint32_t mode, uint32_t bptNumber) {
    m_callbacks.forEach([&](nubix::VEPUCallbackObj* callback, const TargetCallbackFlags& flags) {
        if (flags[nubix::VEPU_CB_ModeChange] != 0) {
            callback->modeChange(mode, bptNumber);
        }
    });
}

void DovVEPUTargetImpl::notifyReset(uint32_t level) {
    m_callbacks.forEach([&](nubix::VEPUCallbackObj* callback, const TargetCallbackFlags& flags) {
        if (flags[nubix::VEPU_CB_Reset] != 0) {
            callback->reset(level);
        }
    });
}

}  // namespace dov
