/* velmo_explorer_compare_v1: the file browser's "Compare with Velmo" command, an in-process COM
 * server.
 *
 * The file browser asks DllGetClassObject for the class factory of one of the two class ids
 *   {5A1E2B7C-9D40-4F16-8C3B-2E7D91A4F0C6}
 *   {B38D0F5E-61C2-4A97-9E04-7F5C2D81A3B9}  (also the command's canonical name)
 * and makes the command object from it; the object offers IShellExtInit, IContextMenu and
 * IExplorerCommand. Settings are read at every use from the registry key
 * "Software\Velmo\ExplorerCompare" under the current user: Command, WorkingDirectory, MenuText, Icon.
 *
 * Threads: the library starts no thread. Reference counts, server locks and the module count are
 * interlocked, so AddRef, Release, LockServer and DllCanUnloadNow may come from any thread; a
 * command object serves one thread at a time, as the file browser calls it.
 * Ownership: the factory and every command object are freed by their last Release; the library
 * holds one process-wide count of them and of the server locks. Texts handed out (title, tool
 * tip, canonical name) are copies in COM task memory that the caller frees with CoTaskMemFree.
 * Failures: every call answers a COM result code and no C++ exception leaves the library (an
 * allocation failure answers E_OUTOFMEMORY). IShellExtInit::Initialize starts from an empty
 * selection, so a failed one leaves no command to offer. Nothing is logged.
 *
 * HRESULT and GUID are declared here under the platform's own guards, so this header and the
 * platform headers can be included together in either order. */
#ifndef VELMO_EXPLORER_COMPARE_H
#define VELMO_EXPLORER_COMPARE_H

#include <stddef.h>
#include <stdint.h>

#include "velmo_export.h"

#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
#ifdef _WIN32
typedef long HRESULT;
#else
typedef int32_t HRESULT;
#endif
#endif

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif

#ifdef __cplusplus
#define VELMO_REFGUID const GUID&
#else
#define VELMO_REFGUID const GUID*
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Hands out the class factory for either class id: S_OK, CLASS_E_CLASSNOTAVAILABLE for another class
 * id, E_NOINTERFACE (and *ppv null) for an interface the factory lacks, E_POINTER, E_OUTOFMEMORY. */
VELMO_API HRESULT DllGetClassObject(VELMO_REFGUID rclsid, VELMO_REFGUID riid, void** ppv);

/* S_OK when no object of the library lives and no server lock is held, else S_FALSE (1). */
VELMO_API HRESULT DllCanUnloadNow(void);

#ifdef __cplusplus
}
#endif

#endif
