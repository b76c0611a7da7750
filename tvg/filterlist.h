#pragma once

#include "tvg/filter.h"

#include <memory>
#include <vector>

/// Every format filter, in the list's fixed order.
class oFILTERLIST {
public:
    oFILTERLIST();
    ~oFILTERLIST();

    int GetNoItems() const { return static_cast<int>(m_filters.size()); }
    oFILTER* operator[](int index) const;
    /// The filter with this ID (exact, upper case), or null.
    oFILTER* Find(const char* id) const;

    /// Recognises the stream's content (never its name) from its current position; returns the
    /// type of the recognising filter and sets *filter to it (a filter of one shared list), or
    /// returns 0 and sets null.
    static oFILTER_TYPE GetFilter(vSTREAM* stream, oFILTER** filter);
    /// The same over bytes: the index in the list's order, or -1.
    static int Recognise(std::span<const uint8_t> data);

    /// The information of every filter in list order.
    static std::span<const oFILTER_INFO> Infos();
    /// The information of the first filter with this ID (never null for the list's own IDs).
    static const oFILTER_INFO* InfoFor(const char* id);
    /// A fresh filter of the list's index (for callers that need one of their own).
    static std::unique_ptr<oFILTER> CreateFilter(int index);

private:
    std::vector<std::unique_ptr<oFILTER>> m_filters;
};
