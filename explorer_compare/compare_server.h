// The COM server side of the compare extension: class ids, the module count, the class factory and
// the settings read from the registry.
#pragma once

#include "platform/win/windows_shell.h"

namespace velmo::compare {

using win::WideString;

// The two class ids the server answers; the second also names the modern command.
inline constexpr CLSID kCompareClassId = {
    0x5A1E2B7C, 0x9D40, 0x4F16, {0x8C, 0x3B, 0x2E, 0x7D, 0x91, 0xA4, 0xF0, 0xC6}};
inline constexpr CLSID kCompareCommandId = {
    0xB38D0F5E, 0x61C2, 0x4A97, {0x9E, 0x04, 0x7F, 0x5C, 0x2D, 0x81, 0xA3, 0xB9}};

// Live factories and command objects plus held server locks; the library may be unloaded at 0.
LONG moduleLocks();
void moduleAddRef();
void moduleRelease();

// LockServer: an unlock without a matching lock is ignored, so it can neither push the count below
// zero nor cancel the count of a live object.
void serverLock(bool lock);

// A REG_SZ value of "Software\Velmo\ExplorerCompare" under the current user, empty when it is
// missing, of another type, unreadable or larger than 0x20000 bytes.
WideString readSetting(const WCHAR* name);

class Factory final : public IClassFactory {
public:
    Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~Factory() = default;
    LONG volatile refCount = 1;
};

} // namespace velmo::compare
