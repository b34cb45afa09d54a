// task_t / tasktracker_t: a request waiting for a number of replies, tracked by mapping.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/core/memory.h"

namespace zw {

// Counts the outstanding parts of a request and finds the request again by a number when a reply
// arrives. tasktracker_create hands out a task with one part pending, task_incr adds parts, and
// task_decr takes one away and reports when none is left; one failed part makes the whole result
// false. tasktracker_discard then frees the task. The tracker's array holds pointers sorted by
// mapping, so a task keeps its address while others come and go.
template <typename T>
struct task_t {
    u32 mapping;
    u32 num_pending;
    bool result;
    T obj;
};

template <typename T>
inline u64 array_key(const task_t<T>& t) {
    return t.mapping;
}

template <typename T>
struct tasktracker_t {
    u32 counter;
    array_t<task_t<T>*> tasks;
};

template <typename T>
void task_term(task_t<T>& obj) {
    zw_ASSERT(obj.num_pending == 0);
}

// Must come before the last task_decr. The part counted at creation can stand for the sender:
// create and two task_incr calls give 3, so early replies cannot finish the task before the sender
// drops its own part.
template <typename T>
void task_incr(task_t<T>* obj) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return;
    zw_ASSERT(obj->num_pending > 0);
    obj->num_pending += 1;
}

// One part fewer; true when none is left.
template <typename T>
bool task_decr(task_t<T>* obj, bool failed) {
    zw_ASSERT(obj->num_pending > 0);
    if (failed) obj->result = false;
    if (obj->num_pending > 0) obj->num_pending -= 1;
    return obj->num_pending == 0;
}

// Ends the task at once, whatever is still pending, so that tasktracker_discard will free it. The
// task stays in the tracker until then.
template <typename T>
void task_cancel(task_t<T>* obj) {
    obj->result = false;
    obj->num_pending = 0;
}

template <typename T>
bool task_result(const task_t<T>* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->result : false;
}

template <typename T>
T* task_obj(task_t<T>* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? &obj->obj : nullptr;
}

template <typename T>
void tasktracker_init(tasktracker_t<T>& obj) {
    obj.counter = 0;
    array_init(obj.tasks);
}

template <typename T>
void tasktracker_term(tasktracker_t<T>& obj) {
    zw_ASSERT(array_is_empty(obj.tasks));
    array_term(obj.tasks);
}

template <typename T>
task_t<T>* tasktracker_create(tasktracker_t<T>& obj) {
    u32 mapping;
    // Mapping 0 means no task, so numbering starts at 1. After 4294967295 is handed out the
    // counter wraps to 0, and this branch starts again at 1.
    if (obj.counter == 0) {
        mapping = 1;
        obj.counter = 2;
    } else {
        mapping = obj.counter++;
    }
    constexpr u64 align = alignof(task_t<T>) <= HEADER_SIZE ? alignof(task_t<T>) : HEADER_SIZE;
    // The memory is zeroed and no constructor runs, so obj starts as all zero bytes.
    auto* task =
        static_cast<task_t<T>*>(memory_alloc(sizeof(task_t<T>), align, memorytag("tsk"), MEMORYFLAG_ZeroClear));
    if (!task) return nullptr;
    task->mapping = mapping;
    task->num_pending = 1;
    task->result = true;
    if (!array_insort(obj.tasks, task)) {
        task_term(*task);
        memory_release(task);
        return nullptr;
    }
    return task;
}

template <typename T>
task_t<T>* tasktracker_find(tasktracker_t<T>& obj, u32 mapping) {
    zw_ASSERT(mapping != 0);
    u64 index = 0;
    bool ok = array_find(obj.tasks, u64(mapping), index);
    zw_ASSERT(ok);
    return ok ? array_get(obj.tasks, index) : nullptr;
}

// Finds a task without reporting its absence.
template <typename T>
task_t<T>* tasktracker_lookup(tasktracker_t<T>& obj, u32 mapping) {
    u64 index = 0;
    if (mapping == 0 || !array_find_key(obj.tasks, u64(mapping), index)) return nullptr;
    return array_get(obj.tasks, index);
}

template <typename T>
void tasktracker_discard(tasktracker_t<T>& obj, task_t<T>* task) {
    zw_ASSERT(task != nullptr);
    if (!task) return;
    zw_ASSERT(task->mapping != 0);
    // A task with parts pending is left alone.
    if (task->num_pending > 0) return;
    u64 index = 0;
    bool ok = false;
    if (obj.tasks.is_sorted) {
        // The pointer is compared as well, because mappings can repeat once the counter has
        // wrapped. If the search lands on another task, the scan below looks for this exact
        // pointer.
        ok = array_find_key(obj.tasks, u64(task->mapping), index) && array_get(obj.tasks, index) == task;
    }
    if (!ok) {
        for (u64 i = 0; i < obj.tasks.size; ++i) {
            if (array_get(obj.tasks, i) == task) {
                index = i;
                ok = true;
                break;
            }
        }
    }
    zw_ASSERT(ok);
    if (!ok) return;
    // Nothing is run on obj, so whatever it owns must be released before the discard.
    task_term(*task);
    memory_release(task);
    // This works after the release because array_remove moves only the pointers and reads no keys.
    array_remove(obj.tasks, index, 1);
}

}  // namespace zw
