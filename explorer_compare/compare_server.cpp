/*
 * Hands a COM host the objects it asks for and tells it when the library may be unloaded.
 * DllGetClassObject makes a Factory for either class id, and the factory makes a CompareMenu; both
 * start with one reference, which the creator drops again after the query. Factories and server
 * locks raise the same module count, which DllCanUnloadNow reads. The locks are also counted on
 * their own, so that a surplus unlock changes nothing.
 */
#include "explorer_compare/compare_server.h"

#include <new>
#include <vector>

#include "explorer_compare/compare_menu.h"
#include "platform/c_guard.h"
#include "velmo_explorer_compare.h"

namespace velmo::compare {

namespace {

LONG volatile moduleLockCount = 0;
LONG volatile serverLockCount = 0;

constexpr DWORD kMaxSettingBytes = 0x20000;
const WCHAR kSettingsKey[] = VELMO_WIDE("Software\\Velmo\\ExplorerCompare");

} // namespace

LONG moduleLocks()
{
    // Exchanging 0 for 0 never changes the count; it is used as an atomic read.
    return InterlockedCompareExchange(&moduleLockCount, 0, 0);
}
void moduleAddRef()
{
    InterlockedIncrement(&moduleLockCount);
}
void moduleRelease()
{
    InterlockedDecrement(&moduleLockCount);
}

void serverLock(bool lock)
{
    if (lock) {
        InterlockedIncrement(&serverLockCount);
        moduleAddRef();
        return;
    }
    for (;;) {
        const LONG held = InterlockedCompareExchange(&serverLockCount, 0, 0);
        if (held <= 0)
            return;
        // The swap succeeds only if no other thread changed the count since it was read. With one
        // lock held and two unlocks at once, one swaps 1 to 0 and the other reads 0 and returns,
        // so the module count drops once.
        if (InterlockedCompareExchange(&serverLockCount, held - 1, held) == held) {
            moduleRelease();
            return;
        }
    }
}

WideString readSetting(const WCHAR* name)
{
    DWORD size = 0;
    // Without a buffer the call gives just the size in bytes.
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size > kMaxSettingBytes)
        return {};
    // One zeroed element more than the size asks for: 10 bytes give 6 elements, so the text ends
    // in a zero.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
    // If the value grows between the two calls, the second one fails and the result is empty.
    DWORD bytes = size;
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return WideString(text.data()); // up to the first zero
}

Factory::Factory()
{
    moduleAddRef();
}

HRESULT Factory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG Factory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG Factory::Release()
{
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        moduleRelease();
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT Factory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) {
        if (ppv)
            *ppv = nullptr;
        return CLASS_E_NOAGGREGATION;
    }
    auto* menu = new (std::nothrow) CompareMenu;
    if (!menu) {
        if (ppv)
            *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = menu->QueryInterface(riid, ppv);
    menu->Release(); // a failed query frees the object again
    return hr;
}

HRESULT Factory::LockServer(BOOL lock)
{
    serverLock(lock != FALSE);
    return S_OK;
}

} // namespace velmo::compare

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    using namespace velmo::compare;
    return velmo::cGuard(E_FAIL, [&]() -> HRESULT {
        if (ppv)
            *ppv = nullptr;
        if (!IsEqualCLSID(rclsid, kCompareClassId) && !IsEqualCLSID(rclsid, kCompareCommandId))
            return CLASS_E_CLASSNOTAVAILABLE;
        auto* factory = new (std::nothrow) Factory;
        if (!factory)
            return E_OUTOFMEMORY;
        // The count goes from 1 to 2 on success and back to 1 below, which is the caller's
        // reference.
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release(); // a failed query frees the factory again
        return hr;
    });
}

extern "C" HRESULT DllCanUnloadNow()
{
    return velmo::compare::moduleLocks() != 0 ? S_FALSE : S_OK;
}
