#pragma once

#include <cstddef>

// A doubly linked list whose links live inside the elements, so that an element can sit in
// several lists at once (a cache entry is in its folder's list and maybe in the write queue)
// and leave any of them in constant time. The list never owns its elements.
namespace cache {

template <class T> struct ListLink {
    T* prev = nullptr;
    T* next = nullptr;
    bool linked = false;
};

template <class T, ListLink<T> T::*Link> class IntrusiveList {
public:
    IntrusiveList() = default;
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    T* Front() const { return m_head; }
    T* Back() const { return m_tail; }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    static T* Next(const T* t) { return (t->*Link).next; }
    static T* Prev(const T* t) { return (t->*Link).prev; }
    /// True when the element is in a list of this kind; each kind of link serves one list.
    static bool IsLinked(const T* t) { return (t->*Link).linked; }

    void PushFront(T* t) {
        ListLink<T>& l = t->*Link;
        l.prev = nullptr;
        l.next = m_head;
        l.linked = true;
        if (m_head)
            (m_head->*Link).prev = t;
        else
            m_tail = t;
        m_head = t;
        ++m_size;
    }

    void PushBack(T* t) {
        ListLink<T>& l = t->*Link;
        l.next = nullptr;
        l.prev = m_tail;
        l.linked = true;
        if (m_tail)
            (m_tail->*Link).next = t;
        else
            m_head = t;
        m_tail = t;
        ++m_size;
    }

    void Remove(T* t) {
        ListLink<T>& l = t->*Link;
        if (!l.linked)
            return;
        if (l.prev)
            (l.prev->*Link).next = l.next;
        else
            m_head = l.next;
        if (l.next)
            (l.next->*Link).prev = l.prev;
        else
            m_tail = l.prev;
        l = ListLink<T>{};
        --m_size;
    }

    void MoveToFront(T* t) {
        if (m_head == t)
            return;
        Remove(t);
        PushFront(t);
    }

    T* PopFront() {
        T* t = m_head;
        if (t)
            Remove(t);
        return t;
    }

private:
    T* m_head = nullptr;
    T* m_tail = nullptr;
    size_t m_size = 0;
};

} // namespace cache
