/*
 * Keeps pointers under integer ids in a doubly linked list, newest first, and puts removed nodes
 * on a second chain from which add() draws before it allocates. A reused node keeps its id, so an
 * id is unique only among live entries. The methods do not take the lock themselves: a caller
 * sharing the list brackets its calls with lock() and unlock(). The stored pointers are not
 * deleted.
 */
#include "tegula/RunTime.h"

#include "tegula/platform/PosixLocks.h"

namespace Tegula {

IdList::IdList(std::int32_t limit) : _limit(limit), _lock(new PosixMutexLock) {}

IdList::~IdList()
{
    for (Node* chain : {_head, _recycled}) {
        while (chain) {
            Node* next = chain->next;
            delete chain;
            chain = next;
        }
    }
    delete _lock;
}

std::int32_t IdList::add(void* value)
{
    // After id 3 is removed, the next add() answers 3 again.
    Node* node = _recycled;
    if (node) {
        _recycled = node->next;
        --_recycledCount;
    } else {
        node = new Node{nullptr, ++_lastId, nullptr, nullptr};
    }
    node->value = value;
    node->previous = nullptr;
    node->next = _head;
    if (_head)
        _head->previous = node;
    _head = node;
    ++_live;
    return node->id;
}

IdList::Node* IdList::_findNode(std::int32_t id) const noexcept
{
    Node* node = _head;
    for (std::int32_t i = 0; node && i < _live; ++i, node = node->next)
        if (node->id == id)
            return node;
    return nullptr;
}

void* IdList::find(std::int32_t id) const noexcept
{
    Node* node = _findNode(id);
    return node ? node->value : nullptr;
}

// Position 0 is the value added last; a position past the end gives null.
void* IdList::at(std::int32_t n) const noexcept
{
    Node* node = _head;
    for (std::int32_t i = 0; node && i < n; ++i)
        node = node->next;
    return node ? node->value : nullptr;
}

void IdList::_unlink(Node* node) noexcept
{
    if (node->previous)
        node->previous->next = node->next;
    else
        _head = node->next;
    if (node->next)
        node->next->previous = node->previous;
}

void* IdList::remove(std::int32_t id) noexcept
{
    Node* node = _findNode(id);
    if (!node)
        return nullptr;
    _unlink(node);
    // The recycled chain is linked through next alone.
    node->previous = nullptr;
    node->next = _recycled;
    _recycled = node;
    ++_recycledCount;
    --_live;
    void* value = node->value;
    node->value = nullptr;
    return value;
}

bool IdList::removeValue(void* value) noexcept
{
    // Removes the newest match only. Returning at once matters, as remove() relinks the node the
    // loop stands on.
    for (Node* node = _head; node; node = node->next)
        if (node->value == value)
            return remove(node->id), true;
    return false;
}

void IdList::lock()
{
    _lock->lock();
}

void IdList::unlock()
{
    _lock->unlock();
}

} // namespace Tegula
