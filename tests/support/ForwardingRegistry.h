// A registry that passes every call on to another one: the base of wrappers that
// change one call (slow it down, count it) and leave the others as they are. For the
// tests and the tools that render the program's pictures; never part of a program.
#pragma once

#include "registry/Registry.h"

namespace tolmark::testing {

using registry::Handle;
using registry::RecordState;
using registry::Registry;
using registry::Status;

class ForwardingRegistry : public Registry {
public:
    explicit ForwardingRegistry(Registry& inner) : m_inner(inner) {}
    Status queryInfoKey(Handle key, std::uint32_t& subkeyCount) override {
        return m_inner.queryInfoKey(key, subkeyCount);
    }
    Status enumKey(Handle key, std::uint32_t index, std::string& name,
                   std::uint32_t maxNameLength) override {
        return m_inner.enumKey(key, index, name, maxNameLength);
    }
    Status openKey(Handle parent, std::string_view name, std::uint32_t access,
                   Handle& result) override {
        return m_inner.openKey(parent, name, access, result);
    }
    Status enumValue(Handle key, std::uint32_t index, std::string& name, std::uint32_t& type,
                     std::string& data) override {
        return m_inner.enumValue(key, index, name, type, data);
    }
    RecordState recordState(Handle key, std::uint32_t valueIndex) override {
        return m_inner.recordState(key, valueIndex);
    }
    Status closeKey(Handle key) override { return m_inner.closeKey(key); }
    std::size_t sourceCount() const override { return m_inner.sourceCount(); }
    std::string_view sourceName(std::size_t source) const override {
        return m_inner.sourceName(source);
    }
    void recordSources(Handle key, std::uint32_t valueIndex,
                       std::vector<std::uint32_t>& sources) override {
        m_inner.recordSources(key, valueIndex, sources);
    }

protected:
    Registry& m_inner;
};

} // namespace tolmark::testing
